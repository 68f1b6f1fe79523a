# SPDX-License-Identifier: GPL-3.0-or-later
"""serve.py SITE [PORT]: serves the folder SITE on http://127.0.0.1:PORT/
(default 8000; 0 lets the system choose, and the line printed names it).
A file with a FILE.gz beside it, not older, goes out as that where the
browser accepts gzip. Only files inside SITE are served."""
import http.server
import os
import sys


def accepts_gzip(header):
    for part in header.lower().split(','):
        name, _, q = part.partition(';')
        if name.strip() in ('gzip', '*'):
            q = q.strip()
            try:
                return not q.startswith('q=') or float(q[2:]) > 0
            except ValueError:
                return False
    return False


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'   # keeps connections open: every response has its length
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.wasm': 'application/wasm', '.scr': 'application/octet-stream',
                      '.js': 'text/javascript', '.html': 'text/html; charset=utf-8'}

    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path) and self.path.split('?')[0].endswith('/'):
            path = os.path.join(path, 'index.html')
        gz = path + '.gz'
        if (not os.path.isfile(path) or not os.path.isfile(gz) or os.path.getmtime(gz) < os.path.getmtime(path)
                or not accepts_gzip(self.headers.get('Accept-Encoding', ''))):
            return super().send_head()
        f = open(gz, 'rb')
        self.send_response(200)
        self.send_header('Content-Type', self.guess_type(path))
        self.send_header('Content-Encoding', 'gzip')
        self.send_header('Content-Length', str(os.fstat(f.fileno()).st_size))
        self.send_header('Vary', 'Accept-Encoding')
        self.end_headers()
        return f

    def end_headers(self):
        self.send_header('Cache-Control', 'no-cache')
        super().end_headers()

    def log_message(self, *args):
        if os.environ.get('VGA_SERVE_LOG'):
            super().log_message(*args)


def main():
    site = os.path.abspath(sys.argv[1])
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 8000
    handler = lambda *a: Handler(*a, directory=site)
    try:
        server = http.server.ThreadingHTTPServer(('127.0.0.1', port), handler)
    except OSError as e:
        sys.exit(f'serve.py: port {port}: {e.strerror}')
    with server:
        print(f'serving {site} on port {server.server_address[1]}', flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == '__main__':
    main()
