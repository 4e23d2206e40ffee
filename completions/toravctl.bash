# SPDX-License-Identifier: MIT
# bash completion of toravctl                                   -*- shell-script -*-
# Subcommands and options as `toravctl COMMAND --help` lists them (a test holds the two in step);
# interface names from the kernel, device MACs from toravctl's device cache, firmware files.

# The MACs of the devices toravctl has seen: every "mac" string of its cache that is a MAC. The
# cache is read as text so that a missing, partial or foreign file merely gives no names.
_toravctl_cached_macs()
{
    local cache=${XDG_CACHE_HOME:-$HOME/.cache}/toravctl/devices.json
    [[ -f $cache && -r $cache ]] || return 0
    head -c 1048576 -- "$cache" 2>/dev/null |
        grep -oE '"mac"[[:space:]]*:[[:space:]]*"[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}"' 2>/dev/null |
        grep -oE '[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}' | sort -u
}

_toravctl()
{
    local cur prev words cword
    _init_completion -n := || return

    local connection="--port -p --timeout -t --json -j --help -h"
    local reach="--device -d --interface -i --vlan --no-cache"
    local device="$reach --kind -k --password --ask-password --public --private"
    local -A options=(
        [version]="$connection"
        [discover]="$connection --interface -i --vlan --no-cache"
        [devices]="$connection"
        [get-all]="$connection $device"
        [get]="$connection $device"
        [set]="$connection $device --no-check"
        [factory-reset]="$connection $device --yes -y"
        [upgrade]="$connection $reach --yes -y --check-only --poll"
        [boot]="$connection $reach --yes -y --check-only --poll"
        [status]="$connection"
        [stop]="$connection"
    )
    # Positional arguments that are files, per subcommand (how many).
    local -A files=([upgrade]=1 [boot]=2)

    local i command="" positional=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --port | -p | --timeout | -t | --interface | -i | --device | -d | --kind | -k | --vlan | \
                --password | --poll)
                ((i++)) ;;  # the option's value
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${words[i]}
                    # An unambiguous prefix names its subcommand, as toravctl reads it.
                    if [[ -z ${options[$command]+set} ]]; then
                        local name match=""
                        for name in "${!options[@]}"; do
                            [[ $name == "$command"* ]] && match+="$name "
                        done
                        [[ $match == *" "?*" "* || -z $match ]] || command=${match% }
                    fi
                else
                    ((positional++))
                fi
                ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--help -h --version $connection" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "${!options[*]}" -- "$cur"))
        fi
        return
    fi

    case $prev in
        --interface | -i)
            COMPREPLY=($(compgen -W "$(command ls /sys/class/net 2>/dev/null)" -- "$cur"))
            return ;;
        --device | -d)
            COMPREPLY=($(compgen -W "$(_toravctl_cached_macs)" -- "$cur"))
            __ltrim_colon_completions "$cur"
            return ;;
        --kind | -k)
            COMPREPLY=($(compgen -W "lcmp scp" -- "$cur"))
            return ;;
        --port | -p | --timeout | -t | --vlan | --password | --poll)
            return ;;  # a number or a secret: nothing to offer
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${options[$command]}" -- "$cur"))
    elif ((positional < ${files[$command]:-0})); then
        _filedir
    fi
}
complete -F _toravctl toravctl
