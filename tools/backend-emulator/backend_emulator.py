#!/usr/bin/env python3
"""Local stand-in of the hosted backend, for tests and development.

Speaks the protocol in docs/backend-protocol.md over HTTPS on 127.0.0.1: the callable functions
(getCountriesList, sendVerificationCode, verifyCode, getRemoteConfigs), the identity service
(custom-token and e-mail link sign-in, lookup, token refresh, sign-in links) and a few
/emulator/v1 endpoints that let a test or a developer read sent codes and links and steer the
emulator. Python standard library only; one thread per connection.

The country list and the remote-configuration template are read from the data folder on every
call, so a test can change them between calls.
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import secrets
import signal
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FUNCTIONS_PREFIX = "/functions/v1/"
IDENTITY_PREFIX = "/identity/v1/"
EMULATOR_PREFIX = "/emulator/v1/"

CODE_LIFETIME = 600
CODE_ATTEMPTS = 5
MAX_BODY = 1024 * 1024
HOLD_LIMIT = 60


class CallableError(Exception):
    """A callable-function error: HTTP status, status name, message, optional details."""

    def __init__(self, http_status, status, message, details=None):
        super().__init__(message)
        self.http_status = http_status
        self.status = status
        self.message = message
        self.details = details


class IdentityError(Exception):
    """An identity-service error: HTTP status and one of the protocol's error codes."""

    def __init__(self, code, message, http_status=400):
        super().__init__(message)
        self.code = code
        self.message = message
        self.http_status = http_status


class Backend:
    """All emulator state, behind one lock."""

    def __init__(self, args):
        self.lock = threading.Lock()
        self.data_dir = args.data_dir
        self.api_key = args.api_key
        self.project_id = args.project_id
        self.id_token_lifetime = args.id_token_lifetime
        self.signing_key = secrets.token_bytes(32)
        self.users = {}            # localId -> user dict
        self.id_tokens = {}        # idToken -> (localId, expiry)
        self.refresh_tokens = {}   # refreshToken -> localId
        self.sms_codes = {}        # phone -> {"code", "expires", "attempts"}
        self.oob_codes = {}        # oobCode -> {"email", "expires"}
        self.outbox_sms = []
        self.outbox_email = []
        self.fail_next = {}        # function name -> [CallableError, calls it still fails]
        self.fail_next_identity = {}  # identity operation -> [IdentityError, calls it still fails]
        self.revoked_refresh_tokens = set()
        self.answer_next = {}      # function name -> result to answer once
        self.held = {}             # function name -> event its calls wait for until released
        self.calls = []            # (function name, data), in arrival order
        self.identity_calls = []   # identity operation names, in arrival order

    # -- data files

    def read_data(self, name):
        with open(os.path.join(self.data_dir, name), "rb") as f:
            return json.loads(f.read().decode("utf-8"))

    # -- custom tokens

    def make_custom_token(self, claims):
        payload = base64.urlsafe_b64encode(json.dumps(claims, sort_keys=True).encode()).decode().rstrip("=")
        signature = hmac.new(self.signing_key, payload.encode(), hashlib.sha256).hexdigest()
        return "ct." + payload + "." + signature

    def read_custom_token(self, token):
        parts = token.split(".") if isinstance(token, str) else []
        if len(parts) != 3 or parts[0] != "ct":
            raise IdentityError("INVALID_CUSTOM_TOKEN", "The custom token is malformed.")
        expected = hmac.new(self.signing_key, parts[1].encode(), hashlib.sha256).hexdigest()
        if not hmac.compare_digest(expected, parts[2]):
            raise IdentityError("INVALID_CUSTOM_TOKEN", "The custom token's signature is not valid.")
        padded = parts[1] + "=" * (-len(parts[1]) % 4)
        claims = json.loads(base64.urlsafe_b64decode(padded.encode()).decode())
        if claims.get("exp", 0) < time.time():
            raise IdentityError("INVALID_CUSTOM_TOKEN", "The custom token has expired.")
        return claims

    # -- sessions

    def new_session(self, local_id, is_new_user):
        id_token = "id." + secrets.token_urlsafe(24)
        refresh_token = "rt." + secrets.token_urlsafe(24)
        self.id_tokens[id_token] = (local_id, time.time() + self.id_token_lifetime)
        self.refresh_tokens[refresh_token] = local_id
        user = self.users[local_id]
        user["lastLoginAt"] = str(int(time.time() * 1000))
        return {
            "idToken": id_token,
            "refreshToken": refresh_token,
            "expiresIn": str(self.id_token_lifetime),
            "localId": local_id,
            "isNewUser": is_new_user,
        }

    def user_for_id_token(self, id_token):
        entry = self.id_tokens.get(id_token)
        if entry is None:
            raise IdentityError("INVALID_ID_TOKEN", "The ID token is not valid.")
        local_id, expiry = entry
        if expiry < time.time():
            raise IdentityError("TOKEN_EXPIRED", "The ID token has expired.")
        user = self.users.get(local_id)
        if user is None:
            raise IdentityError("USER_NOT_FOUND", "There is no user for this token.")
        if user.get("disabled"):
            raise IdentityError("USER_DISABLED", "The user account has been disabled.")
        return user

    def create_or_update_user(self, local_id, **fields):
        is_new = local_id not in self.users
        if is_new:
            now = str(int(time.time() * 1000))
            self.users[local_id] = {"localId": local_id, "emailVerified": False, "createdAt": now, "lastLoginAt": now}
        for key, value in fields.items():
            if value is not None:
                self.users[local_id][key] = value
        return is_new

    # -- callable functions

    def call_function(self, name, data):
        with self.lock:
            self.calls.append({"function": name, "data": data})
            failure = self.fail_next.get(name)
            if failure is not None:
                failure[1] -= 1
                if failure[1] <= 0:
                    del self.fail_next[name]
                failure = failure[0]
            canned = self.answer_next.pop(name, None)
            held = self.held.get(name)
        if held is not None:
            # Requests under way until the test releases them (at most a minute).
            held.wait(HOLD_LIMIT)
            with self.lock:
                if self.held.get(name) is held:
                    del self.held[name]
        if failure is not None:
            raise failure
        if canned is not None:
            return canned["result"]
        handler = {
            "getCountriesList": self.get_countries_list,
            "sendVerificationCode": self.send_verification_code,
            "verifyCode": self.verify_code,
            "getRemoteConfigs": self.get_remote_configs,
        }.get(name)
        if handler is None:
            raise CallableError(404, "NOT_FOUND", "No function named " + name + ".")
        if not isinstance(data, dict) or not isinstance(data.get("os"), str):
            raise CallableError(400, "INVALID_ARGUMENT", "The argument must be an object with an \"os\" text.")
        return handler(data)

    def get_countries_list(self, data):
        return self.read_data("countries.json")

    def send_verification_code(self, data):
        phone = data.get("phone")
        if not isinstance(phone, str) or not valid_phone(phone):
            raise CallableError(400, "INVALID_ARGUMENT", "Invalid phone number.",
                                "The phone number is not valid.")
        if data.get("channel") != "sms":
            raise CallableError(400, "INVALID_ARGUMENT", "Unsupported channel.", "Only SMS codes can be sent.")
        code = "%06d" % secrets.randbelow(1000000)
        with self.lock:
            self.sms_codes[phone] = {"code": code, "expires": time.time() + CODE_LIFETIME, "attempts": 0}
            self.outbox_sms.append({"phone": phone, "code": code, "sentAt": int(time.time())})
        print("SMS code for %s: %s" % (phone, code), flush=True)
        return None

    def verify_code(self, data):
        phone, code = data.get("phone"), data.get("code")
        if not isinstance(phone, str) or not isinstance(code, str):
            raise CallableError(400, "INVALID_ARGUMENT", "Phone and code are required.",
                                "Enter the code from the SMS.")
        with self.lock:
            entry = self.sms_codes.get(phone)
            if entry is None or entry["expires"] < time.time():
                self.sms_codes.pop(phone, None)
                raise CallableError(400, "FAILED_PRECONDITION", "No code is pending for this number.",
                                    "The code has expired. Ask for a new one.")
            entry["attempts"] += 1
            if entry["attempts"] > CODE_ATTEMPTS:
                self.sms_codes.pop(phone, None)
                raise CallableError(429, "RESOURCE_EXHAUSTED", "Too many attempts.",
                                    "Too many attempts. Ask for a new code.")
            if not hmac.compare_digest(entry["code"], code):
                raise CallableError(400, "INVALID_ARGUMENT", "Invalid verification code.",
                                    "The code is not valid.")
            del self.sms_codes[phone]
            uid = "phone-" + hashlib.sha256(phone.encode()).hexdigest()[:20]
            token = self.make_custom_token({"uid": uid, "phoneNumber": phone, "exp": int(time.time()) + 3600})
        return {"token": token}

    def get_remote_configs(self, data):
        template = self.read_data("remote-config.json")
        if data.get("versionOnly") is True:
            if isinstance(template, dict) and "version" in template:
                return {"version": template["version"]}
            return {}
        return template

    # -- identity service

    def identity(self, operation, body):
        handler = {
            "accounts:signInWithCustomToken": self.sign_in_with_custom_token,
            "accounts:lookup": self.lookup,
            "token": self.refresh,
            "accounts:sendOobCode": self.send_oob_code,
            "accounts:signInWithEmailLink": self.sign_in_with_email_link,
        }.get(operation)
        if handler is None:
            raise IdentityError("NOT_FOUND", "No identity operation named " + operation + ".", 404)
        with self.lock:
            self.identity_calls.append(operation)
            failure = self.fail_next_identity.get(operation)
            if failure is not None:
                failure[1] -= 1
                if failure[1] <= 0:
                    del self.fail_next_identity[operation]
                raise failure[0]
            return handler(body)

    def sign_in_with_custom_token(self, body):
        claims = self.read_custom_token(body.get("token"))
        uid = claims.get("uid")
        if not isinstance(uid, str) or not uid:
            raise IdentityError("INVALID_CUSTOM_TOKEN", "The custom token names no user.")
        if uid in self.users and self.users[uid].get("disabled"):
            raise IdentityError("USER_DISABLED", "The user account has been disabled.")
        is_new = self.create_or_update_user(uid, phoneNumber=claims.get("phoneNumber"), email=claims.get("email"),
                                            emailVerified=claims.get("emailVerified"))
        return self.new_session(uid, is_new)

    def lookup(self, body):
        user = self.user_for_id_token(body.get("idToken"))
        return {"users": [dict(user)]}

    def refresh(self, body):
        if body.get("grantType") != "refresh_token":
            raise IdentityError("INVALID_GRANT_TYPE", "Only refresh tokens can be exchanged.")
        local_id = self.refresh_tokens.get(body.get("refreshToken"))
        if local_id is None:
            raise IdentityError("INVALID_REFRESH_TOKEN", "The refresh token is not valid.")
        if body.get("refreshToken") in self.revoked_refresh_tokens:
            raise IdentityError("TOKEN_EXPIRED", "The user's credential is no longer valid.")
        user = self.users.get(local_id)
        if user is None:
            raise IdentityError("USER_NOT_FOUND", "There is no user for this token.")
        if user.get("disabled"):
            raise IdentityError("USER_DISABLED", "The user account has been disabled.")
        id_token = "id." + secrets.token_urlsafe(24)
        self.id_tokens[id_token] = (local_id, time.time() + self.id_token_lifetime)
        return {"idToken": id_token, "refreshToken": body.get("refreshToken"),
                "expiresIn": str(self.id_token_lifetime), "userId": local_id}

    def send_oob_code(self, body):
        email = body.get("email")
        if body.get("requestType") != "EMAIL_SIGNIN":
            raise IdentityError("INVALID_REQUEST_TYPE", "Only e-mail sign-in links can be sent.")
        if not isinstance(email, str) or "@" not in email.strip("@"):
            raise IdentityError("INVALID_EMAIL", "The e-mail address is badly formatted.")
        continue_url = body.get("continueUrl")
        if not isinstance(continue_url, str) or not continue_url.startswith("https://"):
            raise IdentityError("INVALID_CONTINUE_URI", "The continue URL must be an https URL.")
        code = secrets.token_urlsafe(18)
        self.oob_codes[code] = {"email": email, "expires": time.time() + CODE_LIFETIME}
        query = urllib.parse.urlencode({"mode": "signIn", "oobCode": code, "apiKey": self.api_key,
                                        "continueUrl": continue_url})
        link = continue_url.rstrip("/") + "/__/auth/action?" + query
        self.outbox_email.append({"email": email, "link": link, "bundleId": body.get("bundleId")})
        print("Sign-in link for %s: %s" % (email, link), flush=True)
        return {"email": email}

    def sign_in_with_email_link(self, body):
        email, code = body.get("email"), body.get("oobCode")
        entry = self.oob_codes.get(code) if isinstance(code, str) else None
        if entry is None:
            raise IdentityError("INVALID_OOB_CODE", "The sign-in link is not valid or was used already.")
        if entry["expires"] < time.time():
            del self.oob_codes[code]
            raise IdentityError("EXPIRED_OOB_CODE", "The sign-in link has expired.")
        if email != entry["email"]:
            raise IdentityError("INVALID_EMAIL", "The e-mail address does not match the sign-in link.")
        del self.oob_codes[code]
        uid = "email-" + hashlib.sha256(email.encode()).hexdigest()[:20]
        is_new = self.create_or_update_user(uid, email=email, emailVerified=True)
        session = self.new_session(uid, is_new)
        session["email"] = email
        return session

    # -- emulator control

    def control(self, method, path, query, body):
        with self.lock:
            if method == "GET" and path == "status":
                return {"ok": True}
            if method == "GET" and path == "outbox":
                return {"sms": list(self.outbox_sms), "email": list(self.outbox_email)}
            if method == "GET" and path == "users":
                return {"users": list(self.users.values())}
            if method == "GET" and path == "calls":
                return {"calls": list(self.calls), "identity": list(self.identity_calls)}
            if method == "POST" and path == "users:delete":
                ids = [u for u, v in self.users.items()
                       if u == body.get("localId") or (body.get("phoneNumber") and v.get("phoneNumber") == body.get("phoneNumber"))]
                for local_id in ids:
                    del self.users[local_id]
                return {"deleted": ids}
            if method == "POST" and path == "users:update":
                user = self.users.get(body.get("localId"))
                if user is None:
                    raise CallableError(404, "NOT_FOUND", "No such user.")
                for key in ("emailVerified", "disabled", "email", "displayName"):
                    if key in body:
                        user[key] = body[key]
                return dict(user)
            if method == "POST" and path == "customToken":
                uid = body.get("uid")
                if not isinstance(uid, str) or not uid:
                    raise CallableError(400, "INVALID_ARGUMENT", "uid is required.")
                claims = {"uid": uid, "exp": int(time.time()) + 3600}
                for key in ("email", "emailVerified", "phoneNumber"):
                    if key in body:
                        claims[key] = body[key]
                return {"token": self.make_custom_token(claims)}
            if method == "POST" and path == "failNext":
                name, operation = body.get("function"), body.get("operation")
                if isinstance(operation, str):
                    self.fail_next_identity[operation] = [IdentityError(
                        body.get("code", "INTERNAL"), body.get("message", "The service failed."),
                        int(body.get("httpStatus", 500))), max(1, int(body.get("times", 1)))]
                    return {}
                if not isinstance(name, str):
                    raise CallableError(400, "INVALID_ARGUMENT", "function or operation is required.")
                self.fail_next[name] = [CallableError(int(body.get("httpStatus", 500)), body.get("status"),
                                                      body.get("message"), body.get("details")),
                                        max(1, int(body.get("times", 1)))]
                return {}
            if method == "POST" and path == "answerNext":
                name = body.get("function")
                if not isinstance(name, str) or "result" not in body:
                    raise CallableError(400, "INVALID_ARGUMENT", "function and result are required.")
                self.answer_next[name] = {"result": body["result"]}
                return {}
            if method == "POST" and path == "hold":
                name = body.get("function")
                if not isinstance(name, str):
                    raise CallableError(400, "INVALID_ARGUMENT", "function is required.")
                self.held[name] = threading.Event()
                return {}
            if method == "POST" and path == "release":
                name = body.get("function")
                held = self.held.pop(name, None) if isinstance(name, str) else None
                if held is not None:
                    held.set()
                return {"released": held is not None}
            if method == "POST" and path == "expireIdTokens":
                # Early, as the service may end them (or as a clock set back sees them).
                for token, (local_id, _) in list(self.id_tokens.items()):
                    self.id_tokens[token] = (local_id, 0)
                return {"expired": len(self.id_tokens)}
            if method == "POST" and path == "forgetIdTokens":
                forgotten = len(self.id_tokens)
                self.id_tokens.clear()
                return {"forgotten": forgotten}
            if method == "POST" and path == "revokeRefreshTokens":
                self.revoked_refresh_tokens.update(self.refresh_tokens.keys())
                return {"revoked": len(self.revoked_refresh_tokens)}
        if path == "delay":
            milliseconds = int(query.get("ms", ["0"])[0])
            time.sleep(min(milliseconds, 60000) / 1000.0)
            return {"slept": milliseconds}
        raise CallableError(404, "NOT_FOUND", "No emulator endpoint " + method + " " + path + ".")


def valid_phone(phone):
    digits = phone[1:] if phone.startswith("+") else phone
    return digits.isdigit() and 6 <= len(digits) <= 15


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keeps connections open between requests
    server_version = "HalvoraBackendEmulator/1.0"

    def log_message(self, format, *args):  # quiet: the tests read standard output
        if self.server.verbose:
            sys.stderr.write("%s - %s\n" % (self.address_string(), format % args))

    def send_json(self, status, value):
        body = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise ValueError("body too large")
        return self.rfile.read(length) if length else b""

    def read_json_body(self):
        raw = self.read_body()
        return json.loads(raw.decode("utf-8")) if raw else {}

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def dispatch(self):
        backend = self.server.backend
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path
        query = urllib.parse.parse_qs(parsed.query)
        try:
            if path == EMULATOR_PREFIX + "echo":
                raw = self.read_body()
                self.send_json(200, {"method": self.command, "path": self.path,
                                     "headers": {k: v for k, v in self.headers.items()},
                                     "body": raw.decode("utf-8", "replace"),
                                     "clientPort": self.client_address[1]})
            elif path.startswith(FUNCTIONS_PREFIX) and self.command == "POST":
                self.handle_callable(backend, path[len(FUNCTIONS_PREFIX):])
            elif path.startswith(IDENTITY_PREFIX) and self.command == "POST":
                self.handle_identity(backend, path[len(IDENTITY_PREFIX):])
            elif path.startswith(EMULATOR_PREFIX):
                body = self.read_json_body() if self.command == "POST" else {}
                try:
                    self.send_json(200, backend.control(self.command, path[len(EMULATOR_PREFIX):], query, body))
                except CallableError as error:
                    self.send_json(error.http_status, {"error": {"status": error.status, "message": error.message}})
            else:
                self.read_body()
                self.send_json(404, {"error": {"status": "NOT_FOUND", "message": "Nothing at " + path}})
        except (ValueError, UnicodeDecodeError):
            self.close_connection = True
            self.send_json(400, {"error": {"status": "INVALID_ARGUMENT", "message": "The request is malformed."}})

    def handle_callable(self, backend, name):
        try:
            request = self.read_json_body()
            if not isinstance(request, dict) or "data" not in request:
                raise CallableError(400, "INVALID_ARGUMENT", "The request must be an object with \"data\".")
            result = backend.call_function(name, request["data"])
            self.send_json(200, {"result": result})
        except CallableError as error:
            payload = {}
            if error.status is not None:
                payload["status"] = error.status
            if error.message is not None:
                payload["message"] = error.message
            if error.details is not None:
                payload["details"] = error.details
            self.send_json(error.http_status, {"error": payload})
        except (OSError, ValueError) as error:
            self.send_json(500, {"error": {"status": "INTERNAL", "message": "The function failed: %s" % error}})

    def handle_identity(self, backend, operation):
        try:
            body = self.read_json_body()
            if self.headers.get("X-Backend-Api-Key") != backend.api_key:
                raise IdentityError("API_KEY_INVALID", "The API key is not valid.")
            if not isinstance(body, dict):
                raise IdentityError("INVALID_ARGUMENT", "The request must be an object.")
            self.send_json(200, backend.identity(operation, body))
        except IdentityError as error:
            self.send_json(error.http_status, {"error": {"code": error.code, "message": error.message}})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that drop the connection or refuse our certificate are part of the tests.
        error = sys.exc_info()[1]
        if isinstance(error, (ssl.SSLError, ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "data"),
                        help="folder with countries.json and remote-config.json")
    parser.add_argument("--cert", required=True, help="PEM server certificate (chain) for 127.0.0.1")
    parser.add_argument("--key", required=True, help="PEM private key of the certificate")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1; 0 picks a free one")
    parser.add_argument("--api-key", default="emulator-api-key", help="key the identity service expects")
    parser.add_argument("--project-id", default="halvora-emulator")
    parser.add_argument("--id-token-lifetime", type=int, default=3600, help="seconds an ID token is valid")
    parser.add_argument("--verbose", action="store_true", help="log every request to standard error")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)

    server = Server(("127.0.0.1", args.port), Handler)
    # The handshake runs in the connection's own thread, so a silent client never blocks accept().
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.backend = Backend(args)
    server.verbose = args.verbose
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("Backend emulator listening on https://127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
