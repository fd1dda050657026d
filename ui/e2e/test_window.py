#!/usr/bin/python3
"""The interface in the real window, against the real core and a real sshd on loopback:
host-key trust, the saved profile without secrets, both panes, an upload and a download through
the transfer dialog, the core's authentication text and the theme following GTK."""

import hashlib
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages  # noqa: E402
from pages import button, click, dialog, field, no_dialog, row, type_into, until, wait_text  # noqa: E402

HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e")
sys.path.insert(0, os.path.abspath(HARNESS))
import harness  # noqa: E402
