"""Drives the real launcher window through WebKitWebDriver (W3C WebDriver over HTTP).

Each Launcher gets its own temporary HOME and XDG folders, so runs never touch the
user's files, and its own session bus, so a launcher that outlives its test cannot
take the next test's start over. Tests run under `xvfb-run -a dbus-run-session`,
which CTest sets up.

Waits are for conditions, never for a time: every bound here only ends a test that
already failed, so it is generous (at least MIN_WAIT seconds) for a slow, busy machine.
Start-ups (the stand-in, WebKitWebDriver and its session, the launcher's page) are
waited for as long as the process that starts is alive and uses processor time, up to
START_BOUND seconds: a busy machine only slows them, and one that died fails at once.
"""
import errno
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LAUNCHER = os.environ.get("VH_LAUNCHER_BIN", os.path.join(REPO, "build", "src", "shell", "vornhold2-launcher"))
STANDIN = os.path.join(REPO, "tools", "standin", "standin.py")
# The launcher's single-instance name on the session bus.
SINGLE_INSTANCE_NAME = "org.net_vornhold2_launcher.SingleInstance"
MIN_WAIT = 30.0
START_BOUND = 300.0  # a start-up that keeps using processor time is given this long
STALL_LIMIT = 60.0  # a start-up whose processes used no processor time this long has hung


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls `predicate` until it answers something truthy; answers that. The bound is
    at least MIN_WAIT seconds: it ends a failed test, it does not judge speed."""
    deadline = time.monotonic() + max(timeout, MIN_WAIT)
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise TimeoutError(f"timed out waiting for {what}")


class WebDriverError(Exception):
    pass


def wait_for(read, holds, timeout=MIN_WAIT, interval=0.1, what="the value", clock=time.monotonic, sleep=time.sleep):
    """Reads until `holds(value)` is true; answers that value. For whatever the window
    draws, or a file holds, only once a command has answered: a read that comes first
    sees the old state or nothing, and a script that fails on an element not there yet
    (a WebDriverError) counts as not yet. The bound (at least MIN_WAIT seconds) ends a
    failed test, as an assertion naming the last value read."""
    deadline = clock() + max(timeout, MIN_WAIT)
    last = "nothing read"
    while True:
        try:
            value = read()
            if holds(value):
                return value
            last = repr(value)
        except WebDriverError as error:
            last = f"an error: {error}"
        if clock() > deadline:
            raise AssertionError(f"timed out waiting for {what}; last read {last}")
        sleep(interval)


def wait_for_value(read, expected, timeout=MIN_WAIT, interval=0.1, what=None, **clock):
    """Reads until `read()` answers `expected` (see wait_for); answers it."""
    return wait_for(read, lambda value: value == expected, timeout, interval, what or f"{expected!r}", **clock)


# --- Processes ------------------------------------------------------------------
def _process_start(pid):
    """The start time of a process (tells a pid apart from a later one with the same number)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] == "Z" else fields[19]


def descendants(pid):
    """The processes below `pid` (children, their children...) as (pid, start time) pairs."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(name))
    found, todo = [], list(children.get(pid, []))
    while todo:
        child = todo.pop()
        start = _process_start(child)
        if start is not None:
            found.append((child, start))
        todo.extend(children.get(child, []))
    return found


def _still_running(process):
    return _process_start(process[0]) == process[1]


def _cpu_ticks(pid):
    """The processor time (user and system, in clock ticks) a process has used; 0 when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return 0


class ProcessTree:
    """A process and what it started, watched while it starts something up."""

    def __init__(self, pid, name):
        self.name = name
        self.root = (pid, _process_start(pid))

    def alive(self):
        return self.root[1] is not None and _still_running(self.root)

    def progress(self):
        """Processor time used by the process and its descendants: it changes while they work."""
        pids = [self.root[0]] + [pid for pid, _ in descendants(self.root[0])]
        return sum(_cpu_ticks(pid) for pid in pids)


class ProcessEnded(RuntimeError):
    pass


def wait_while_progressing(predicate, watch, what, stall=STALL_LIMIT, bound=START_BOUND, interval=0.1,
                           clock=time.monotonic, sleep=time.sleep):
    """Polls `predicate` until it answers something truthy; answers that. Waits while `watch`
    (a ProcessTree) is alive and its processor time changes at least every `stall` seconds,
    up to `bound` seconds; fails at once (ProcessEnded) when the process has ended."""
    started = last_change = last_sample = clock()
    last = watch.progress()
    while True:
        try:
            value = predicate()
        except Exception as error:
            if not watch.alive():
                raise ProcessEnded(f"{watch.name} ended while waiting for {what}") from error
            raise
        if value:
            return value
        if not watch.alive():
            raise ProcessEnded(f"{watch.name} ended while waiting for {what}")
        now = clock()
        if now - started > bound:
            raise TimeoutError(f"timed out waiting for {what}: {watch.name} ran {bound:.0f} s without it")
        if now - last_sample >= 1.0:  # reading every process's times is not free; once a second is enough
            last_sample = now
            progress = watch.progress()
            if progress != last:
                last, last_change = progress, now
            elif now - last_change > stall:
                raise TimeoutError(f"timed out waiting for {what}: {watch.name} used no processor time "
                                   f"for {stall:.0f} s")
        sleep(interval)


def stop_process(proc, wait=10):
    """Asks a child process to end (SIGTERM) and kills it after `wait` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(wait)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def end_processes(processes, grace=15.0):
    """Waits up to `grace` seconds for the processes to end, asks the rest to end
    (SIGTERM), then kills what is left; answers the pids that had to be signalled."""
    deadline = time.monotonic() + grace
    while any(_still_running(p) for p in processes) and time.monotonic() < deadline:
        time.sleep(0.05)
    signalled = []
    for sig, wait in ((signal.SIGTERM, 10.0), (signal.SIGKILL, 10.0)):
        left = [p for p in processes if _still_running(p)]
        for pid, _ in left:
            try:
                os.kill(pid, sig)
                signalled.append(pid)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + wait
        while any(_still_running(p) for p in left) and time.monotonic() < deadline:
            time.sleep(0.05)
    return sorted(set(signalled))


# --- The session bus --------------------------------------------------------------
class SessionBus:
    """A private session bus (dbus-daemon) for one launcher."""

    def __init__(self):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("dbus-daemon did not start")

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()


def _bus_call(address, method, *args):
    """One call to the bus daemon itself; the reply's value as text, or None."""
    done = subprocess.run(["dbus-send", f"--bus={address}", "--print-reply=literal", "--reply-timeout=10000",
                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", f"org.freedesktop.DBus.{method}",
                           *args], capture_output=True, text=True, timeout=30)
    return done.stdout.split()[-1] if done.returncode == 0 and done.stdout.split() else None


def single_instance_owner(address):
    """The pid of the process holding the launcher's single-instance name on a bus
    (0 when the pid is unknown), or None when the name is free."""
    if _bus_call(address, "NameHasOwner", f"string:{SINGLE_INSTANCE_NAME}") != "true":
        return None
    pid = _bus_call(address, "GetConnectionUnixProcessID", f"string:{SINGLE_INSTANCE_NAME}")
    return int(pid) if pid and pid.isdigit() else 0


class SingleInstanceTaken(RuntimeError):
    pass


def serve_on_port(port, handler, port_wait=180):
    """An HTTP server on a fixed loopback port, on a thread. The port may be held for
    a while by the stand-in of a test that is ending: binding is tried again for
    `port_wait` seconds. Stop it with shutdown() and server_close()."""
    deadline = time.monotonic() + port_wait
    while True:
        try:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
            break
        except OSError as error:
            if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            time.sleep(0.5)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Standin:
    """The local stand-in services on fixed loopback ports (the build's defaults).

    The ports are the same for every checkout on the machine, so another test run
    may hold them for a while: a start that fails is tried again for `port_wait` seconds."""

    def __init__(self, data_dir, extra_args=(), port_wait=180):
        self.data_dir = data_dir
        self.ready_file = os.path.join(data_dir, "ready.json")
        deadline = time.monotonic() + port_wait
        while True:
            self.proc = subprocess.Popen(
                [sys.executable, STANDIN, "serve", "--data", data_dir, "--ready-file", self.ready_file, *extra_args],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_while_progressing(lambda: os.path.exists(self.ready_file),
                                       ProcessTree(self.proc.pid, "the stand-in"), "the stand-in")
            except ProcessEnded:
                pass  # a port still taken: tried again below
            except BaseException:
                stop_process(self.proc)
                raise
            if self.proc.poll() is None:
                break
            if time.monotonic() > deadline:
                raise RuntimeError("the stand-in did not start")
            time.sleep(2)
        with open(self.ready_file) as f:
            self.info = json.load(f)

    def stop(self):
        stop_process(self.proc)


class Launcher:
    """One launcher process under WebKitWebDriver, with a private home folder and a
    private session bus (unless `env` names a bus to share)."""

    def __init__(self, home=None, binary=LAUNCHER, env=None):
        self.home = home or tempfile.mkdtemp(prefix="vh-e2e-")
        self.owns_home = home is None
        self.port = free_port()
        self.session = None
        self.bus = None
        self.closed = False
        self.processes = []  # the launcher and what it started, as (pid, start time)
        environ = dict(os.environ)
        environ.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "VH_AUTOMATION": "1",
            "LANG": "en_US.UTF-8",
        })
        environ.pop("LANGUAGE", None)
        environ.pop("LC_ALL", None)
        environ.pop("LC_MESSAGES", None)
        if "DBUS_SESSION_BUS_ADDRESS" not in (env or {}):
            self.bus = SessionBus()
            environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        environ.update(env or {})
        self.env = environ
        self.driver_log = open(os.path.join(self.home, "webdriver.log"), "wb")
        self.driver = None
        try:
            # A launcher already on the bus would take this start over, and the start would
            # then wait in vain for a window: fail at once, saying so.
            owner = single_instance_owner(environ["DBUS_SESSION_BUS_ADDRESS"])
            if owner is not None:
                raise SingleInstanceTaken(f"{SINGLE_INSTANCE_NAME} is taken on the session bus by process "
                                          f"{owner or '(unknown)'}: a launcher of an earlier test still runs")
            self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=environ,
                                           stdout=self.driver_log, stderr=subprocess.STDOUT)
            driver = ProcessTree(self.driver.pid, "WebKitWebDriver")
            wait_while_progressing(self._driver_up, driver, "WebKitWebDriver")
            caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
            self.session = self._start_session(caps, driver)
            self.processes = descendants(self.driver.pid)
            # The driver's child: the launcher (or the program that runs it).
            self.launcher = ProcessTree(self.processes[0][0] if self.processes else -1, "the launcher")
            self.wait_for_page()
        except BaseException:
            # A failed start leaves nothing running behind it.
            self.close()
            raise

    # --- WebDriver plumbing -------------------------------------------------
    def _driver_up(self):
        try:
            self._request("GET", "/status", timeout=1)
            return True
        except Exception:
            return False

    def _start_session(self, caps, driver):
        """Asks for a session, which starts the launcher; waits while the driver and what it
        started work on it."""
        answer = {}

        def post():
            try:
                # Longer than the wait below, whose failure says why.
                answer["value"] = self._request("POST", "/session", caps, timeout=START_BOUND + 60)
            except BaseException as error:
                answer["error"] = error

        thread = threading.Thread(target=post, daemon=True)
        thread.start()
        wait_while_progressing(lambda: not thread.is_alive(), driver, "a WebDriver session")
        if "error" in answer:
            raise answer["error"]
        return answer["value"]["sessionId"]

    def _request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            raise WebDriverError(payload.get("value", payload)) from None
        return payload.get("value", payload)

    def execute(self, script, *args, timeout=30):
        return self._request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)},
                             timeout=timeout)

    def execute_async(self, script, *args, timeout=30):
        return self._request("POST", f"/session/{self.session}/execute/async",
                             {"script": script, "args": list(args)}, timeout=timeout)

    # --- Elements -----------------------------------------------------------
    def find_text(self, text, css="*", timeout=10):
        """The innermost element matching `css` whose text is exactly `text`."""
        script = """
            const [css, text] = arguments;
            const all = Array.from(document.querySelectorAll(css)).filter(e => e.textContent.trim() === text);
            return all.find(e => !all.some(o => o !== e && e.contains(o))) || null;
        """
        def look():
            el = self.execute(script, css, text)
            return next(iter(el.values())) if el else None
        return wait_until(look, timeout, what=f"text {text!r}")

    def text_of(self, css):
        return self.execute("const e = document.querySelector(arguments[0]); return e ? e.innerText : null", css)

    def screenshot(self, path):
        """Saves the window as PNG (the launcher captures it itself; test automation only)."""
        kind, value = self.shell("test", "screenshot", {"path": os.path.abspath(path)})
        if kind != "ok":
            raise WebDriverError(value)

    # --- Elements -----------------------------------------------------------
    ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

    def find(self, css=None, timeout=10, xpath=None):
        """The first element matching a CSS selector or an XPath, waiting for it to appear."""
        using, value = ("css selector", css) if css is not None else ("xpath", xpath)

        def attempt():
            try:
                return self._request("POST", f"/session/{self.session}/element", {"using": using, "value": value})
            except WebDriverError:
                return None

        return wait_until(attempt, timeout, 0.1, what=f"element {value}")[self.ELEMENT]

    # Debian's WebKitGTK 4.0 is built without WebDriver's input simulation, so the
    # element click and the actions endpoints answer "unsupported operation". The
    # page is driven with the events a real pointer makes instead, sent to whatever
    # element is on top at the target's centre (so a covered or hidden target fails
    # like a real click would). An <option> is chosen the way its select would.
    _POINTER = """
        const [el, mode] = arguments;
        if (el.tagName === 'OPTION') {
            const select = el.closest('select');
            const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
            setter.call(select, el.value);
            select.dispatchEvent(new Event('change', {bubbles: true}));
            return 'ok';
        }
        el.scrollIntoView({block: 'center', inline: 'center'});
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) return 'not visible';
        const x = r.left + r.width / 2, y = r.top + r.height / 2;
        const base = {bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, view: window};
        const pointer = {...base, pointerId: 1, pointerType: 'mouse', isPrimary: true};
        // The pointer leaves what it was over before (closing that element's tooltip, say).
        const last = window.__vhPointerOver;
        if (last && last.isConnected && last !== el && !el.contains(last)) {
            const away = {relatedTarget: el};
            last.dispatchEvent(new PointerEvent('pointerout', {...pointer, ...away}));
            last.dispatchEvent(new PointerEvent('pointerleave', {...pointer, ...away, bubbles: false}));
            last.dispatchEvent(new MouseEvent('mouseout', {...base, ...away}));
            last.dispatchEvent(new MouseEvent('mouseleave', {...base, ...away, bubbles: false}));
        }
        window.__vhPointerOver = null;
        const hit = document.elementFromPoint(x, y);
        if (!hit || !(hit === el || el.contains(hit))) return 'covered by ' + (hit ? hit.outerHTML.slice(0, 120) : 'nothing');
        window.__vhPointerOver = hit;
        const send = (Kind, type, extra) => hit.dispatchEvent(new Kind(type, {...(Kind === PointerEvent ? pointer : base), ...extra}));
        send(PointerEvent, 'pointerover', {});
        send(PointerEvent, 'pointerenter', {bubbles: false});
        send(MouseEvent, 'mouseover', {});
        send(MouseEvent, 'mouseenter', {bubbles: false});
        send(PointerEvent, 'pointermove', {});
        send(MouseEvent, 'mousemove', {});
        if (mode === 'hover') return 'ok';
        const press = {button: 0, buttons: 1, detail: 1};
        // As in a browser: a cancelled pointerdown suppresses the mousedown, and a
        // cancelled mousedown the focus change (text fields only: WebKit does not
        // focus buttons and links on a click).
        if (send(PointerEvent, 'pointerdown', press) && send(MouseEvent, 'mousedown', press)) {
            const field = hit.closest('input, select, textarea, [contenteditable]');
            if (field) field.focus();
        }
        const release = {button: 0, buttons: 0, detail: 1};
        send(PointerEvent, 'pointerup', release);
        send(MouseEvent, 'mouseup', release);
        send(MouseEvent, 'click', release);
        return 'ok';
    """

    def _pointer(self, mode, element, css, xpath, timeout):
        if element is None:
            element = self.find(css, timeout, xpath)
        # Something that covers the target only for a moment (a tooltip fading out) is waited for.
        deadline = time.monotonic() + MIN_WAIT
        while True:
            answer = self.execute(self._POINTER, {self.ELEMENT: element}, mode)
            if answer == "ok":
                return element
            if not answer.startswith("covered by") or time.monotonic() > deadline:
                raise WebDriverError(f"cannot {mode} {css or xpath or element}: {answer}")
            time.sleep(0.1)

    def click(self, element=None, *, css=None, xpath=None, timeout=10):
        """Clicks an element (an id from `find`, or found by CSS or XPath) as a player's pointer would."""
        return self._pointer("click", element, css, xpath, timeout)

    def hover(self, element=None, *, css=None, xpath=None, timeout=10):
        """Moves the pointer over an element."""
        return self._pointer("hover", element, css, xpath, timeout)

    def wait_for_script(self, script, *args, timeout=10, what=None):
        """Runs a script until it answers something truthy; answers that."""
        return wait_until(lambda: self.execute(script, *args), timeout, 0.1, what=what or script)

    def wait_for_js(self, script, expected, *args, timeout=MIN_WAIT, what=None):
        """Runs a script until it answers `expected` (see wait_for); answers it."""
        return wait_for_value(lambda: self.execute(script, *args), expected, timeout, what=what or script.strip())

    def wait_for_text(self, css, expected, timeout=MIN_WAIT):
        """Waits until the first element matching `css` has the text content `expected`."""
        return self.wait_for_js("return document.querySelector(arguments[0])?.textContent ?? null", expected, css,
                                timeout=timeout, what=f"{css} to read {expected!r}")

    def wait_for_page(self):
        """Waits for the page and its bridge while the launcher runs and works on them."""
        def ready():
            try:
                return self.execute("return !!window.__VH_IPC__ && document.readyState === 'complete'")
            except (TimeoutError, urllib.error.URLError) as error:
                if isinstance(error, urllib.error.URLError) and not isinstance(error.reason, TimeoutError):
                    raise
                return False  # a busy machine answers late: the launcher's progress decides
        wait_while_progressing(ready, self.launcher, "the page and its bridge")

    # --- The bridge ---------------------------------------------------------
    def invoke(self, command, args=None, timeout=30):
        """Calls a command through the page's bridge: ("ok", value) or ("err", text)."""
        script = """
            const [command, args, done] = arguments;
            window.__VH_IPC__.invoke(command, args).then(
                (v) => done(["ok", v === undefined ? null : v]),
                (e) => done(["err", e]));
        """
        return tuple(self.execute_async(script, command, args or {}, timeout=timeout))

    def shell(self, facility, method, args=None, timeout=30):
        script = """
            const [facility, method, args, done] = arguments;
            window.__VH_IPC__.shell(facility, method, args).then(
                (v) => done(["ok", v === undefined ? null : v]),
                (e) => done(["err", e]));
        """
        return tuple(self.execute_async(script, facility, method, args or {}, timeout=timeout))

    def log_path(self):
        return os.path.join(self.home, ".config", "net.vornhold2.launcher", "logs", "Vornhold 2 Launcher.log")

    def close(self):
        """Ends the session, WebKitWebDriver and the launcher with what it started, then
        the private bus. A launcher whose session ended is waited for (it goes with its
        session), then killed after a bounded wait; one whose session could not be ended
        would run on, so it is ended at once. Safe to call twice."""
        if self.closed:
            return
        self.closed = True
        if self.driver is not None:
            running = {p[0]: p for p in self.processes + descendants(self.driver.pid)}
            ended = False
            if self.session is not None:
                try:
                    self._request("DELETE", f"/session/{self.session}", timeout=60)
                    ended = True
                except Exception:  # a hidden window, a launcher that already left: ended below
                    pass
            stop_process(self.driver, 15)
            killed = end_processes(list(running.values()), grace=15 if ended else 0)
            if killed and ended:
                print(f"harness: processes {killed} outlived their session and had to be ended", file=sys.stderr)
        self.driver_log.close()
        if self.bus is not None:
            self.bus.stop()
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)
