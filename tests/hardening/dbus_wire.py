"""A D-Bus client on a bare socket, for calls that no binding makes
cheaply: strings of tens of megabytes and maps of a million keys are
marshalled here in a second, and the reply is read as it came.

    bus = Bus(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    reply = bus.call("org.example.App", "/org/example/App", "org.example.App", "Do", "s", ["x"])
    reply.error, reply.error_text()

Only what the tests need: unix-socket addresses, the EXTERNAL mechanism,
little-endian messages, the types y b u i s o g v a ( ) { }.
"""

import os
import socket
import struct
import time
from urllib.parse import unquote

METHOD_CALL, METHOD_RETURN, ERROR, SIGNAL = 1, 2, 3, 4
_FIELD_PATH, _FIELD_INTERFACE, _FIELD_MEMBER, _FIELD_ERROR, _FIELD_REPLY_SERIAL = 1, 2, 3, 4, 5
_FIELD_DESTINATION, _FIELD_SIGNATURE = 6, 8
_ALIGN = {"y": 1, "b": 4, "u": 4, "i": 4, "s": 4, "o": 4, "g": 1, "v": 1, "a": 4, "(": 8, "{": 8}


def _pad(out, length, boundary):
    """Zero bytes that bring `length` to a multiple of `boundary`."""
    extra = (-length) % boundary
    if extra:
        out.append(b"\0" * extra)
    return length + extra


def _one_type(signature, i):
    """End index of the single complete type starting at signature[i]."""
    c = signature[i]
    if c == "a":
        return _one_type(signature, i + 1)
    if c in "({":
        close = ")" if c == "(" else "}"
        j = i + 1
        while signature[j] != close:
            j = _one_type(signature, j)
        return j + 1
    return i + 1


def _types(signature):
    i, types = 0, []
    while i < len(signature):
        end = _one_type(signature, i)
        types.append(signature[i:end])
        i = end
    return types


class Variant:
    """A value and its signature, for a "v"."""

    def __init__(self, signature, value):
        self.signature, self.value = signature, value


def _marshal(t, value, out, length):
    """Appends `value` of the single type `t` to out (a list of bytes) whose
    joined length is `length`; returns the new length."""
    c = t[0]
    length = _pad(out, length, _ALIGN[c])
    if c == "y":
        out.append(bytes([value]))
        return length + 1
    if c in "bu":
        out.append(struct.pack("<I", int(value)))
        return length + 4
    if c == "i":
        out.append(struct.pack("<i", value))
        return length + 4
    if c in "so":
        data = value.encode() if isinstance(value, str) else value
        out.append(struct.pack("<I", len(data)))
        out.append(data)
        out.append(b"\0")
        return length + 5 + len(data)
    if c == "g":
        data = value.encode()
        out.append(bytes([len(data)]) + data + b"\0")
        return length + 2 + len(data)
    if c == "v":
        length = _marshal("g", value.signature, out, length)
        return _marshal(value.signature, value.value, out, length)
    if c == "a":
        element = t[1:]
        size_at = len(out)
        out.append(b"")  # the array's byte length, filled in below
        length += 4
        length = _pad(out, length, _ALIGN[element[0]])
        start = length
        items = value.items() if element[0] == "{" else value
        for item in items:
            length = _marshal(element, item, out, length)
        out[size_at] = struct.pack("<I", length - start)
        return length
    # a struct or a dict entry: its fields, in order
    for field_type, field in zip(_types(t[1:-1]), value):
        length = _marshal(field_type, field, out, length)
    return length


def marshal(signature, values):
    """The body of a message of this signature holding these values."""
    out, length = [], 0
    for t, value in zip(_types(signature), values):
        length = _marshal(t, value, out, length)
    return b"".join(out)


def string_map(count, key="key", value="x"):
    """The body of an a{sv} of `count` string entries, built at once: the
    general marshaller would take a minute for a million."""
    value_bytes = value.encode()
    entries = []
    length = 4  # the array's own length comes first; entries align to 8
    pad = (-length) % 8
    first_pad = b"\0" * pad
    length += pad
    start = length
    for i in range(count):
        name = f"{key}{i}".encode()
        entry_pad = b"\0" * ((-length) % 8)
        length += len(entry_pad)
        # key: length, bytes, NUL; variant: signature "s", then the string at 4
        part = struct.pack("<I", len(name)) + name + b"\0" + b"\x01s\0"
        after = length + len(part)
        part += b"\0" * ((-after) % 4)
        part += struct.pack("<I", len(value_bytes)) + value_bytes + b"\0"
        entries.append(entry_pad + part)
        length += len(part)
    return struct.pack("<I", length - start) + first_pad + b"".join(entries)


class Reply:
    def __init__(self, kind, error, signature, body):
        self.kind, self.error, self.signature, self.body = kind, error, signature, body

    def first_string(self):
        """The body's first argument when it is a string, else None."""
        if not self.signature.startswith("s") or len(self.body) < 4:
            return None
        (size,) = struct.unpack_from("<I", self.body, 0)
        return self.body[4:4 + size].decode(errors="replace")

    def error_text(self):
        return self.first_string() if self.kind == ERROR else None

    def first_uint(self):
        if not self.signature.startswith("u"):
            return None
        return struct.unpack_from("<I", self.body, 0)[0]


def _socket_address(address):
    for part in address.split(";"):
        kind, _, rest = part.partition(":")
        if kind != "unix":
            continue
        keys = dict(item.split("=", 1) for item in rest.split(",") if "=" in item)
        if "path" in keys:
            return unquote(keys["path"])
        if "abstract" in keys:
            return "\0" + unquote(keys["abstract"])
    raise ValueError(f"no unix socket in {address!r}")


class Bus:
    """One connection to a bus, used from one thread."""

    def __init__(self, address, timeout=30.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(_socket_address(address))
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
        line = b""
        while not line.endswith(b"\r\n"):
            chunk = self.sock.recv(256)
            if not chunk:
                raise ConnectionError("the bus closed the connection during authentication")
            line += chunk
        if not line.startswith(b"OK "):
            raise ConnectionError(f"the bus refused: {line!r}")
        self.sock.sendall(b"BEGIN\r\n")
        self.buffer = b""
        self.serial = 0
        hello = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")
        self.unique_name = hello.first_string()

    def close(self):
        self.sock.close()

    def send(self, destination, path, interface, member, signature="", values=(), body=None):
        """Sends a method call; its serial. `body` is an already marshalled
        body of `signature`."""
        if body is None:
            body = marshal(signature, values)
        self.serial += 1
        fields = [(_FIELD_PATH, Variant("o", path)), (_FIELD_MEMBER, Variant("s", member)),
                  (_FIELD_DESTINATION, Variant("s", destination))]
        if interface:
            fields.append((_FIELD_INTERFACE, Variant("s", interface)))
        if signature:
            fields.append((_FIELD_SIGNATURE, Variant("g", signature)))
        header = marshal("yyyyuua(yv)", [ord("l"), METHOD_CALL, 0, 1, len(body), self.serial, fields])
        header += b"\0" * ((-len(header)) % 8)
        self.sock.sendall(header + body)
        return self.serial

    def _read(self, size):
        while len(self.buffer) < size:
            chunk = self.sock.recv(max(65536, size - len(self.buffer)))
            if not chunk:
                raise ConnectionError("the bus closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:size], self.buffer[size:]
        return data

    def receive(self):
        """The next message: (kind, reply serial, Reply)."""
        fixed = self._read(16)
        kind = fixed[1]
        body_length, _, fields_length = struct.unpack_from("<III", fixed, 4)
        fields = self._read(fields_length + (-(16 + fields_length)) % 8)
        body = self._read(body_length)
        reply_serial, error, signature = None, None, ""
        i = 0
        while i < fields_length:
            i += (-i) % 8
            code = fields[i]
            sig_length = fields[i + 1]
            t = fields[i + 2:i + 2 + sig_length].decode()
            i += 3 + sig_length
            if t in ("s", "o"):
                i += (-(i + 16)) % 4
                (size,) = struct.unpack_from("<I", fields, i)
                text = fields[i + 4:i + 4 + size].decode(errors="replace")
                i += 5 + size
                if code == _FIELD_ERROR:
                    error = text
            elif t == "g":
                size = fields[i]
                text = fields[i + 1:i + 1 + size].decode()
                i += 2 + size
                if code == _FIELD_SIGNATURE:
                    signature = text
            elif t == "u":
                i += (-(i + 16)) % 4
                (number,) = struct.unpack_from("<I", fields, i)
                i += 4
                if code == _FIELD_REPLY_SERIAL:
                    reply_serial = number
            else:
                raise ValueError(f"unexpected header field type {t!r}")
        return kind, reply_serial, Reply(kind, error, signature, body)

    def wait_reply(self, serial, timeout):
        """The reply to `serial`, or None when none came within timeout."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                kind, reply_to, reply = self.receive()
            except socket.timeout:
                return None
            if kind in (METHOD_RETURN, ERROR) and reply_to == serial:
                return reply

    def call(self, destination, path, interface, member, signature="", values=(), body=None, timeout=30.0):
        return self.wait_reply(self.send(destination, path, interface, member, signature, values, body),
                               timeout)
