#!/usr/bin/env python3
"""Local stand-in for the launcher's remote parties; see README.md.

    python3 tools/standin/standin.py serve [--data DIR] [--community-port 8780] [--master-port 8781]
                                           [--update-version V --update-package FILE] [--tamper-update]
                                           [--key-dir DIR] [--token-lifetime SECONDS] [--ready-file PATH]
    python3 tools/standin/standin.py bump <profile> <version> [--data DIR]
    python3 tools/standin/standin.py keygen [--dir DIR]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from standin.cli import main  # noqa: E402  (needs the path above)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
