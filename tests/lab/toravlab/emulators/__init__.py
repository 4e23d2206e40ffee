# SPDX-License-Identifier: MIT
"""Device emulators for the lab, written from the wire formats alone (never from libtorav).
Each runs as `python3 -m toravlab.emulators.<name>` inside a device namespace, or in-process."""
