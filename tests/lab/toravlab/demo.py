"""The demo: toravhost in a throwaway lab, asked for its version, everything removed afterwards.

    python3 -m toravlab.demo [--build-dir DIR] [--port P]

Each capability of the service adds its step here as it lands.
"""

import argparse
import sys
import tempfile

from .build import TOP, BuildTree
from .client import DEFAULT_PORT, LOOPBACK
from .cleanup import install_sigterm_handler
from .lab import Lab
from .server import start_toravhost


def run(build, port, log_dir):
    with Lab(log_dir=log_dir) as lab:
        link = lab.add_link()
        print(f"lab: {lab.host.name} ({link.host_ifname} {link.host_mac}, mtu {link.mtu}) <-> "
              f"{lab.devices.name} ({link.device_ifname} {link.device_mac})")
        server = start_toravhost(lab.host, build.toravhost, port=port)
        print(f"started {build.toravhost} {port} inside {lab.host.name}")
        with server.client() as client:
            major, minor, patch = client.version()
        print(f"toravhost {major}.{minor}.{patch} answered on {LOOPBACK}:{port} "
              f"inside lab namespace {lab.host.name}")
        status = server.stop()
        print(f"stopped toravhost (status {status}); its output:")
        for line in server.process.stdout().splitlines():
            print(f"  | {line}")
    print("lab removed")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="toravlab.demo", description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=str(TOP / "build"))
    parser.add_argument("--port", type=int, default=DEFAULT_PORT)
    args = parser.parse_args(argv)
    install_sigterm_handler()
    build = BuildTree(args.build_dir)
    with tempfile.TemporaryDirectory(prefix="tvlab-demo-") as log_dir:
        try:
            run(build, args.port, log_dir)
        except KeyboardInterrupt:
            print("interrupted; lab removed", file=sys.stderr)
            return 130
        except Exception as error:
            print(f"demo failed: {error}; lab removed", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
