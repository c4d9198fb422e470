"""Local stand-in for the launcher's remote parties (loopback only)."""
