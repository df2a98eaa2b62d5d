#!/usr/bin/python3
"""A local SMTP server for the mail tests, on aiosmtpd (Debian's python3-aiosmtpd).

Speaks implicit TLS or STARTTLS on 127.0.0.1, takes AUTH PLAIN for one user and password and
AUTH XOAUTH2 for one token, and writes one JSON line per command and per message to the log
(commands by verb and mechanism only: no credential is ever written). Prints "ready <port>"
on standard output once it accepts connections, and runs until standard input closes.
"""
import argparse
import asyncio
import base64
import json
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, auth_mechanism

args = None
log_lock = threading.Lock()


def log(entry):
    with log_lock, open(args.log, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry, sort_keys=True) + "\n")


class LoggingSMTP(SMTP):
    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        for verb, method in list(self._smtp_methods.items()):
            self._smtp_methods[verb] = self._logged(verb, method)

    def _logged(self, verb, method):
        async def wrapper(arg):
            shown = arg or ""
            if verb == "AUTH":
                shown = shown.split(" ")[0] if shown else ""
            log({"cmd": verb, "arg": shown, "tls": self._tls_protocol is not None})
            if verb == "QUIT" and args.drop_quit:
                self.transport.close()  # a QUIT that never gets its 221
                return
            return await method(arg)
        return wrapper

    @auth_mechanism("XOAUTH2")
    async def auth_XOAUTH2(self, _, mech_args):
        blob = base64.b64decode(mech_args[1]) if len(mech_args) > 1 else b""
        fields = dict(p.split(b"=", 1) for p in blob.split(b"\x01") if b"=" in p)
        token = fields.get(b"auth", b"").removeprefix(b"Bearer ")
        if token and token.decode() == args.token:
            return AuthResult(success=True, handled=False)
        error = json.dumps({"status": "401", "schemes": "bearer", "scope": "https://mail.test/"})
        await self.challenge_auth(error)
        return AuthResult(success=False, handled=False)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == args.user
          and auth_data.password.decode() == args.password)
    log({"auth": mechanism, "ok": ok})
    # handled=False: the server sends the 235 or 535 reply itself.
    return AuthResult(success=ok, handled=False)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        log({"from": envelope.mail_from, "to": envelope.rcpt_tos,
             "message": base64.b64encode(envelope.original_content).decode()})
        return "250 OK"


class PeerController(Controller):
    def factory(self):
        return LoggingSMTP(self.handler, **self.SMTP_kwargs)


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["implicit", "starttls"], required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--token", default="")
    p.add_argument("--log", required=True)
    p.add_argument("--drop-quit", action="store_true")
    args = p.parse_args()
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    with socket.socket() as probe:  # a free port; the controller cannot take port 0
        probe.bind(("127.0.0.1", 0))
        free_port = probe.getsockname()[1]
    common = dict(hostname="127.0.0.1", port=free_port, authenticator=authenticator,
                  auth_required=True, auth_require_tls=True)
    if args.mode == "implicit":
        # The whole connection is TLS; aiosmtpd only counts a STARTTLS as TLS for AUTH.
        common["auth_require_tls"] = False
        controller = PeerController(Handler(), ssl_context=ctx, **common)
    else:
        controller = PeerController(Handler(), tls_context=ctx, require_starttls=True, **common)
    controller.start()
    print(f"ready {free_port}", flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
