# SPDX-License-Identifier: MIT
"""Interface list and MAC lookup of the library, seen from inside a lab host namespace whose
interfaces the lab made with known names and MACs (via the lab_iflist helper)."""

import pytest

LONG_NAME = "labxxxxxxxxxx15"  # the longest name an interface can have (15 characters)

# host-side name, link up?, IPv4 address: an address makes the kernel's interface configuration
# query report the link too, besides /proc/net/dev, so the list must merge the two sources.
LAB_LINKS = [
    ("lab0", True, None),
    ("lab1", False, None),
    (LONG_NAME, True, "192.0.2.1/32"),
]


@pytest.fixture
def links(lab):
    made = []
    for name, up, address in LAB_LINKS:
        link = lab.add_link(host_ifname=name, up=up)
        if address:
            lab.host.ip("address", "add", address, "dev", name)
        made.append(link)
    return {link.host_ifname: link.host_mac for link in made}


def iflist(lab, build, *names):
    """[(name, mac or '-')] as lab_iflist prints them inside the host namespace."""
    result = lab.host.run([build.lab_iflist, *names])
    rows = [line.split(" ") for line in result.stdout.splitlines()]
    assert all(len(row) == 2 for row in rows), result.stdout
    return [(name, mac) for name, mac in rows]


def test_list_holds_each_lab_interface_once_with_its_mac(lab, build, links):
    listed = iflist(lab, build)
    names = [name for name, _ in listed]
    assert sorted(names) == sorted(links), "exactly the lab's interfaces, each once, never lo"
    assert dict(listed) == links


@pytest.mark.parametrize("query, expected", [
    ("lab0", "lab0"),
    ("lab1", "lab1"),                        # down: still has its address
    (LONG_NAME, LONG_NAME),
    ("nosuch0", None),
    (LONG_NAME + "x", None),                 # too long: must not fall back to its 15-byte prefix
    ("", None),
    ("dev0", None),                          # the peer end lives in the devices namespace
])
def test_mac_address_get(lab, build, links, query, expected):
    [(name, mac)] = iflist(lab, build, query)
    assert name == query
    assert mac == (links[expected] if expected else "-")


def test_address_labels_come_only_from_the_kernel_query(lab, build):
    """An address label ("lab0:a") is an interface name that only the kernel's interface
    configuration query reports (/proc/net/dev never does), so this catches a query that is skipped
    or whose records are walked at the wrong size: several addressed links make every record after
    the first count."""
    expected = set()
    for index in range(4):
        link = lab.add_link()
        label = f"{link.host_ifname}:a"
        lab.host.ip("address", "add", f"192.0.2.{index + 1}/32", "dev", link.host_ifname,
                    "label", label)
        expected |= {link.host_ifname, label}
    names = [name for name, _ in iflist(lab, build)]
    assert sorted(names) == sorted(expected), "each link and each label once, nothing else"
