#!/usr/bin/env python3
"""A controller end of the test targets' link written from the record layouts alone: listens at
the path given, takes send_pid, answers the handshake, reads one send_addr, forkinfo and
threadinfo record, then sends a syncloc and a send_addr. Prints what it read, one line each."""
import socket
import struct
import sys


def main():
    path = sys.argv[1]
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    server.settimeout(20)
    conn, _ = server.accept()
    conn.settimeout(20)

    def receive(size):
        data = b""
        while len(data) < size:
            chunk = conn.recv(size - len(data))
            if not chunk:
                sys.exit("the target closed the connection")
            data += chunk
        return data

    code, pid = struct.unpack("<II", receive(8))
    print(f"send_pid {code:#x} {pid}")
    conn.sendall(struct.pack("<I", 0xBEEF0002))
    code, _dummy, addr = struct.unpack("<IIQ", receive(16))
    print(f"send_addr {code:#x} {addr:#x}")
    print("forkinfo " + " ".join(f"{v:#x}" for v in struct.unpack("<IIII", receive(16))))
    print("threadinfo " + " ".join(f"{v:#x}" for v in struct.unpack("<7Q", receive(56))))
    conn.sendall(struct.pack("<I", 0xBEEF0005))
    conn.sendall(struct.pack("<IIQ", 0xBEEF0004, 0xFFFFFFFF, 0x1122334455667788))
    conn.close()


if __name__ == "__main__":
    main()
