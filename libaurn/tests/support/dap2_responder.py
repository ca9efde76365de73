#!/usr/bin/python3
"""A minimal OPeNDAP (DAP2) responder for the SOFA loader's loopback tests.

Serves the netCDF files of one folder (read with Debian's python3-netcdf4) on 127.0.0.1 at an
ephemeral port: GET /<name>.dds, /<name>.das and /<name>.dods?<projection> for the file
FOLDER/<name>, where a projection is a
comma-separated list of variables, each optionally followed by [i], [a:b] or [a:s:b] per
dimension. Numeric variables only (Float64, Float32, Int32); text attributes become DAP
Strings, which netCDF's client reads back as NC_CHAR.

Usage: dap2_responder.py FOLDER MODE
  MODE normal   answers every request;
       notfound answers 404 to everything;
       breakoff  announces the whole data response, sends half of it and closes the connection;
       stall    answers status 200 and its headers to everything, then sends nothing more.
Prints the port on its first line of standard output. Ends after 60 seconds or 500 requests;
the test that starts it also ends it by its process id.
"""
import http.server
import os
import signal
import struct
import sys
import threading
import time
import urllib.parse

import netCDF4
import numpy

LIFETIME_SECONDS = 60
MAX_REQUESTS = 500

TYPES = {
    numpy.dtype('float64'): ('Float64', '>f8'),
    numpy.dtype('float32'): ('Float32', '>f4'),
    numpy.dtype('int32'): ('Int32', '>i4'),
}


def load(path):
    dataset = netCDF4.Dataset(path, 'r')
    dataset.set_auto_mask(False)
    variables = {}
    for name, var in dataset.variables.items():
        variables[name] = {
            'dims': [(d, len(dataset.dimensions[d])) for d in var.dimensions],
            'data': numpy.array(var[...]),
            'attrs': {a: var.getncattr(a) for a in var.ncattrs()},
        }
    globals_ = {a: dataset.getncattr(a) for a in dataset.ncattrs()}
    dataset.close()
    return variables, globals_


def quote(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def attribute_line(name, value):
    if isinstance(value, (str, bytes)):
        if isinstance(value, bytes):
            value = value.decode('latin-1')
        return 'String %s %s;' % (name, quote(value))
    values = numpy.atleast_1d(value)
    kind = 'Float64' if values.dtype.kind == 'f' else 'Int32'
    return '%s %s %s;' % (kind, name, ', '.join(repr(v.item()) for v in values))


def declaration(name, dims, dtype):
    return '    %s %s%s;\n' % (TYPES[dtype][0], name, ''.join('[%s = %d]' % d for d in dims))


def parse_slices(text, dims):
    """The index ranges of "[a]", "[a:b]" or "[a:s:b]" groups, one per dimension."""
    slices = []
    while text:
        close = text.index(']')
        parts = [int(p) for p in text[1:close].split(':')]
        text = text[close + 1:]
        if len(parts) == 1:
            parts = [parts[0], 1, parts[0]]
        elif len(parts) == 2:
            parts = [parts[0], 1, parts[1]]
        slices.append(slice(parts[0], parts[2] + 1, parts[1]))
    while len(slices) < len(dims):
        slices.append(slice(None))
    return tuple(slices)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def reply(self, status, body, description, announced=None):
        self.send_response(status)
        self.send_header('Content-Type', 'application/octet-stream' if description == 'dods-data' else 'text/plain')
        self.send_header('Content-Description', description)
        self.send_header('XDODS-Server', 'dods/3.2')
        self.send_header('Content-Length', str(announced if announced is not None else len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        server = self.server
        server.requests += 1
        if server.requests > MAX_REQUESTS:
            threading.Thread(target=server.shutdown, daemon=True).start()
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if server.mode == 'notfound':
            self.reply(404, b'Error { code = 404; message = "not found"; }', 'dods-error')
            return
        if server.mode == 'stall':
            self.reply(200, b'', 'dods-dds', announced=64)
            time.sleep(LIFETIME_SECONDS)
            return
        name = os.path.basename(path).rsplit('.', 1)[0]
        try:
            if name not in server.files:
                server.files[name] = load(os.path.join(server.folder, name))
        except (OSError, ValueError):
            self.reply(404, b'Error { code = 404; message = "no such file"; }', 'dods-error')
            return
        self.variables, self.globals = server.files[name]
        if path.endswith('.dds'):
            self.reply(200, self.dds(self.variables.keys(), None).encode('latin-1'), 'dods-dds')
        elif path.endswith('.das'):
            self.reply(200, self.das().encode('latin-1'), 'dods-das')
        elif path.endswith('.dods'):
            body = self.dods(urllib.parse.unquote(url.query))
            if server.mode == 'breakoff':
                self.reply(200, body[:len(body) // 2], 'dods-data', announced=len(body))
                self.close_connection = True
            else:
                self.reply(200, body, 'dods-data')
        else:
            self.reply(404, b'', 'dods-error')

    def dds(self, names, shapes):
        text = 'Dataset {\n'
        for name in names:
            var = self.variables[name]
            dims = var['dims'] if shapes is None else shapes[name]
            text += declaration(name, dims, var['data'].dtype)
        return text + '} x;\n'

    def das(self):
        text = 'Attributes {\n    NC_GLOBAL {\n'
        for name, value in self.globals.items():
            text += '        ' + attribute_line(name, value) + '\n'
        text += '    }\n'
        for name, var in self.variables.items():
            text += '    %s {\n' % name
            for attr, value in var['attrs'].items():
                text += '        ' + attribute_line(attr, value) + '\n'
            text += '    }\n'
        return text + '}\n'

    def dods(self, query):
        items = [q for q in query.split(',') if q] if query else list(self.variables.keys())
        names, shapes, arrays = [], {}, []
        for item in items:
            bracket = item.find('[')
            name = item if bracket < 0 else item[:bracket]
            var = self.variables[name]
            data = var['data']
            if bracket >= 0:
                data = data[parse_slices(item[bracket:], var['dims'])]
            names.append(name)
            shapes[name] = [(d[0], n) for d, n in zip(var['dims'], data.shape)]
            arrays.append(data)
        body = (self.dds(names, shapes) + 'Data:\n').encode('latin-1')
        for data in arrays:
            big_endian = numpy.ascontiguousarray(data).astype(TYPES[data.dtype][1])
            if data.ndim > 0:
                body += struct.pack('>II', data.size, data.size)
            body += big_endian.tobytes()
        return body


def main():
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    server.folder = sys.argv[1]
    server.files = {}
    server.mode = sys.argv[2] if len(sys.argv) > 2 else 'normal'
    server.requests = 0
    signal.signal(signal.SIGALRM, lambda *_: sys.exit(0))
    signal.alarm(LIFETIME_SECONDS)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
