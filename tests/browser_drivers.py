"""The three browsers tests/browser-test drives, behind one small interface.

  start(engine, work, ratio) -> a Driver for "chromium", "firefox" or "webkit",
  at `ratio` screen pixels a CSS pixel (one of ENGINES[engine].RATIOS, or 1),
  with its profile, downloads and scratch files under the directory `work`.
  It raises CannotStart, saying why, when the browser does not start.

A Driver:
  open(url)              loads the page and waits for its WebAssembly core to
                         start (raises, with the page's fault, if it does not);
                         then watches the page (below)
  js(body, *arguments)   runs `body` as a function's body in the page, with
                         `arguments`; returns what it returns, a promise
                         awaited, as JSON carries it
  click(id), type(id, *keys), clear(id)
                         a click on the element, keys typed into it (text and
                         Keys.*), a field emptied as a user empties it
  set_files(id, paths)   the files chosen in an <input type=file>
  drop(files, selector)  files dropped on the element; `files` is a list of
                         (name, bytes), or (name, list) for a folder
  finished(name)         waits for the file the page downloaded as `name` to
                         be whole, and gives its path
  downloaded(name)       the bytes of the file the page downloaded as `name`,
                         once it is whole; the file is taken away
  processes()            the ids of the browser's processes: the one the
                         driver started and all under it, less the WebDriver
                         server's own
  screenshot(path)
  problems()             what was seen since the last call: a request for
                         anything but the page itself, a breach of its
                         Content-Security-Policy, an uncaught error; each
                         "WATCHER: what", WATCHER one of the driver's WATCHERS
  quit()

What each engine allows:
  Chromium (selenium, chromium-driver): a drop is a real drag of files on disk
    (DevTools' Input.dispatchDragEvent with their paths), folders included:
    dataTransfer.files are those files, and each item's webkitGetAsEntry()
    gives a FileSystemFileEntry or FileSystemDirectoryEntry, and
    getAsFileSystemHandle() a handle. From file:// a directory entry's
    readEntries() fails with an EncodingError, while the directory handle
    lists its files. Downloads go to a folder of ours (Page.setDownloadBehavior;
    a partial one ends in .crdownload). Watchers: the network log, the console
    (CSP breaches, errors) and the page's own.
  Firefox ESR (WebDriver BiDi, spoken here over a WebSocket): a drop is a
    DataTransfer of File objects made in the page and dispatched as a drop
    (BiDi's input actions carry no data): items give FileSystemFileEntry, and
    no folder can be made so. Downloads go to a folder of ours by the
    profile's prefs; browsingContext.downloadEnd says when one is whole.
    Watchers: network.beforeRequestSent (file:// itself raises none),
    log.entryAdded (console, errors, CSP breaches) and the page's own.
  WebKitGTK (selenium, WebKitWebDriver, MiniBrowser --automation under Xvfb):
    a drop as in Firefox, items giving FileSystemFileEntry; no folder.
    Downloads land in $HOME, here a folder of ours, written in place: one is
    whole when no process of the browser holds it open. The driver gives no
    console log: the page's own watcher only. Pixel ratios are whole numbers
    (GDK_SCALE).

The page's own watcher, in every engine, is set up once the page has loaded:
breaches reported by securitypolicyviolation, uncaught errors and rejections,
every resource timing entry (buffered, so also those from before it was set
up), and calls of fetch, XMLHttpRequest, WebSocket, EventSource and
sendBeacon.
"""
import base64
import glob
import json
import os
import pathlib
import re
import subprocess
import time

PAGE_WIDTH, PAGE_HEIGHT = 1200, 900
CEILING = 120  # seconds any wait may take before it fails


class CannotStart(Exception):
    pass


class Keys:
    """WebDriver's codes for keys that are not text."""
    ENTER = "\ue007"
    TAB = "\ue004"
    BACKSPACE = "\ue003"
    CONTROL = "\ue009"
    HOME = "\ue011"
    END = "\ue010"
    ARROW_RIGHT = "\ue014"
    PAGE_UP = "\ue00e"
    PAGE_DOWN = "\ue00f"


def process_tree(pid):
    """`pid` and every process under it, as /proc lists them now."""
    found, queue = [], [pid]
    while queue:
        pid = queue.pop()
        found.append(pid)
        for task in glob.glob(f"/proc/{pid}/task/*/children"):
            try:
                queue += [int(child) for child in pathlib.Path(task).read_text().split()]
            except OSError:
                pass
    return found


def wait_for(condition, what, ceiling=CEILING):
    """Polls `condition` until it gives something true, which it returns."""
    deadline = time.monotonic() + ceiling
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {ceiling} s")
        time.sleep(0.02)


WATCHER = """
if (!window.vornaWatch) {
  const seen = window.vornaWatch = [];
  addEventListener('securitypolicyviolation', (event) =>
    seen.push(`breach of ${event.violatedDirective} by ${event.blockedURI}`));
  addEventListener('error', (event) => seen.push(`error ${event.message}`));
  addEventListener('unhandledrejection', (event) => seen.push(`unhandled rejection ${event.reason}`));
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) seen.push(`request for ${entry.name}`);
  }).observe({ type: 'resource', buffered: true });
  const called = (what, url) => seen.push(`${what} ${String(url)}`);
  const wrap = (owner, name) => {
    const original = owner[name];
    if (typeof original !== 'function') return;
    owner[name] = function (...rest) {
      called(name, rest[0] && rest[0].url || rest[0]);
      return new.target ? Reflect.construct(original, rest, new.target) : original.apply(this, rest);
    };
  };
  wrap(window, 'fetch');
  wrap(window, 'WebSocket');
  wrap(window, 'EventSource');
  wrap(navigator, 'sendBeacon');
  const open = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    called('XMLHttpRequest', url);
    return open.call(this, method, url, ...rest);
  };
}"""

# Waits for the page's core: vornaPage.idle() settles once it has started,
# and the fault box says why it could not.
STARTED = """
if (!window.vornaPage) return null;
if (!window.vornaStarted) {
  window.vornaStarted = 'waiting';
  vornaPage.idle().then(() => { window.vornaStarted = 'started'; },
                        (error) => { window.vornaStarted = 'failed: ' + error; });
}
const fault = document.getElementById('fault');
if (!fault.hidden) return 'fault: ' + fault.textContent;
return window.vornaStarted === 'waiting' ? null : window.vornaStarted;"""

# A drop of File objects made in the page, at the element's centre.
SYNTHETIC_DROP = """
const [files, selector] = arguments;
const transfer = new DataTransfer();
for (const [name, data] of files) {
  const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
  transfer.items.add(new File([bytes], name, { type: name.endsWith('.png') ? 'image/png' : '' }));
}
const target = document.querySelector(selector), box = target.getBoundingClientRect();
const at = { clientX: box.x + box.width / 2, clientY: box.y + box.height / 2 };
for (const type of ['dragenter', 'dragover', 'drop']) {
  target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true, ...at }));
}"""


class Driver:
    RATIOS = (1.25, 2)
    WATCHERS = ("page",)

    def open(self, url):
        self.navigate(url)
        state = wait_for(lambda: self.js(STARTED), "the page's WebAssembly core starting")
        if state != "started":
            raise AssertionError(f"the page's WebAssembly core did not start: {state}")
        self.js(WATCHER)

    def page_problems(self):
        return [f"page: {seen}" for seen in self.js("return window.vornaWatch.splice(0)")]

    def drop(self, files, selector):
        if any(isinstance(content, list) for _, content in files):
            raise NotImplementedError(f"{self.NAME} cannot drop a folder (see tests/browser_drivers.py)")
        self.js(SYNTHETIC_DROP, [[name, base64.b64encode(data).decode()] for name, data in files], selector)

    def processes(self):
        server = self.server_pid()
        return [pid for pid in process_tree(self.root_pid()) if pid != server]

    def downloaded(self, name):
        path = self.finished(name)
        data = path.read_bytes()
        path.unlink()
        return data

    def element_centre(self, selector):
        return self.js("""const box = document.querySelector(arguments[0]).getBoundingClientRect();
                          return [box.x + box.width / 2, box.y + box.height / 2];""", selector)


def local_url(url, page):
    """The page itself, its Blobs, and data: URLs (a font Firefox ESR loads of
    its own when it draws some text): none goes to the network, and what the
    page itself asks for past its policy is reported as a breach anyway."""
    return url == page or url.startswith(("blob:", "data:"))


# --- Chromium and WebKitGTK: WebDriver classic, through selenium ------------

class SeleniumDriver(Driver):
    def __init__(self):
        self.driver.set_script_timeout(CEILING)

    def navigate(self, url):
        self.driver.get(url)

    def js(self, body, *arguments):
        answer = self.driver.execute_async_script(
            """const done = arguments[arguments.length - 1], rest = Array.prototype.slice.call(arguments, 0, -1);
               new Promise((resolve) => resolve((function () {""" + body + """}).apply(null, rest)))
                 .then((value) => done({ value: value === undefined ? null : value }),
                       (error) => done({ error: String(error && error.stack || error) }));""", *arguments)
        if "error" in answer:
            raise AssertionError(f"the page's script failed: {answer['error']}")
        return answer["value"]

    def element(self, element_id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, element_id)

    def click(self, element_id):
        self.element(element_id).click()

    def type(self, element_id, *keys):
        self.element(element_id).send_keys(*keys)

    def clear(self, element_id):
        self.element(element_id).clear()

    def set_files(self, element_id, paths):
        self.element(element_id).send_keys("\n".join(map(str, paths)))

    def screenshot(self, path):
        self.driver.save_screenshot(str(path))

    def quit(self):
        self.driver.quit()


class Chromium(SeleniumDriver):
    NAME = "Chromium"
    WATCHERS = ("network", "console", "page")

    def __init__(self, work, ratio):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.work = work
        self.downloads = work / "downloads"
        self.downloads.mkdir()
        options = webdriver.ChromeOptions()
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         f"--user-data-dir={work / 'profile'}", f"--window-size={PAGE_WIDTH},{PAGE_HEIGHT}",
                         f"--force-device-scale-factor={ratio}"):
            options.add_argument(argument)
        options.binary_location = "/usr/bin/chromium"
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        try:
            self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        except Exception as error:
            raise CannotStart(f"Chromium could not start through /usr/bin/chromedriver: {error}") from error
        super().__init__()
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": str(self.downloads)})
        self.driver.get_log("performance")  # what the browser did before the page
        self.page = None

    def navigate(self, url):
        self.page = url
        super().navigate(url)

    def drop(self, files, selector):
        """A real drag of the files, written to a folder of their own, from
        dragenter to drop at the element's centre."""
        folder = pathlib.Path(self.work, f"drop-{time.monotonic_ns()}")
        folder.mkdir()
        paths = [str(write_tree(folder, name, content)) for name, content in files]
        x, y = self.element_centre(selector)
        dropped = self.js("""window.vornaDrops = window.vornaDrops || 0;
                             if (!window.vornaCounting) {
                               window.vornaCounting = true;
                               addEventListener('drop', () => { ++window.vornaDrops; }, true);
                             }
                             return window.vornaDrops;""")
        data = {"items": [], "files": paths, "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.driver.execute_cdp_cmd("Input.dispatchDragEvent", {"type": kind, "x": x, "y": y, "data": data})
        wait_for(lambda: self.js("return window.vornaDrops") > dropped, f"the drop on {selector}")

    def root_pid(self):
        return self.driver.service.process.pid

    server_pid = root_pid  # chromedriver, which starts Chromium

    def finished(self, name):
        path = self.downloads / name
        wait_for(lambda: path.exists() and not list(self.downloads.glob("*.crdownload")),
                 f"the download of {name}")
        return path

    def problems(self):
        problems = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                url = message["params"]["request"]["url"]
                if not local_url(url, self.page):
                    problems.append(f"network: request for {url[:80]}")
        for entry in self.driver.get_log("browser"):
            if "Content Security Policy" in entry["message"] or entry["level"] == "SEVERE":
                problems.append(f"console: {entry['message'][:200]}")
        return problems + self.page_problems()


def write_tree(folder, name, content):
    path = folder / name
    if isinstance(content, list):
        path.mkdir()
        for child, inner in content:
            write_tree(path, child, inner)
    else:
        path.write_bytes(content)
    return path


class WebKit(SeleniumDriver):
    NAME = "WebKitGTK"
    RATIOS = (2,)

    def __init__(self, work, ratio):
        from selenium import webdriver
        from selenium.webdriver.remote.webdriver import WebDriver
        from selenium.webdriver.webkitgtk.service import Service
        if ratio != int(ratio):
            raise CannotStart(f"WebKitGTK takes a whole pixel ratio (GDK_SCALE), not {ratio}")
        self.home = work / "home"  # where MiniBrowser saves downloads
        self.home.mkdir()
        self.xvfb = self.service = self.driver = None
        browsers = sorted(glob.glob("/usr/lib/*/webkit2gtk-4.*/MiniBrowser"))
        try:
            if not browsers:
                raise CannotStart("no MiniBrowser in /usr/lib/*/webkit2gtk-4.*/ (Debian's webkit2gtk-driver)")
            display = self.start_xvfb(int(ratio))
            environment = {key: value for key, value in os.environ.items() if key != "WAYLAND_DISPLAY"}
            environment.update(DISPLAY=display, HOME=str(self.home), GDK_BACKEND="x11", GDK_SCALE=str(int(ratio)),
                               NO_AT_BRIDGE="1")
            self.service = Service("/usr/bin/WebKitWebDriver", env=environment, log_path=str(work / "webdriver.log"))
            self.service.start()
            options = webdriver.WebKitGTKOptions()
            options.binary_location = browsers[-1]
            options.add_argument("--automation")
            self.driver = WebDriver(command_executor=self.service.service_url, options=options)
            # Files given to send_keys are on this machine, not to be uploaded.
            self.driver._is_remote = False  # pylint: disable=protected-access
            self.driver.set_window_size(PAGE_WIDTH, PAGE_HEIGHT)
            self.height = self.driver.execute_script("return innerHeight")
        except CannotStart:
            self.quit()
            raise
        except Exception as error:
            self.quit()
            log = work / "webdriver.log"
            tail = log.read_text(errors="replace")[-2000:] if log.exists() else ""
            raise CannotStart(f"WebKitGTK could not start ({browsers[-1]} through /usr/bin/WebKitWebDriver "
                              f"under Xvfb): {error}\n{tail}") from error
        super().__init__()

    def start_xvfb(self, scale):
        """An X server on a display no one else has; Xvfb picks it and says which."""
        read, write = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp",
                 "-screen", "0", f"{PAGE_WIDTH * scale + 200}x{PAGE_HEIGHT * scale + 200}x24"],
                pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except OSError as error:
            raise CannotStart(f"Xvfb could not start: {error}") from error
        finally:
            os.close(write)
        number = b""
        with os.fdopen(read, "rb") as said:
            while not number.endswith(b"\n"):
                more = said.read(1)
                if not more:
                    raise CannotStart("Xvfb ended without giving a display")
                number += more
        return ":" + number.decode().strip()

    def root_pid(self):
        return self.service.process.pid

    server_pid = root_pid  # WebKitWebDriver, which starts MiniBrowser

    def held_open(self, path):
        for pid in process_tree(self.root_pid()):
            for descriptor in glob.glob(f"/proc/{pid}/fd/*"):
                try:
                    if os.readlink(descriptor) == str(path):
                        return True
                except OSError:
                    pass
        return False

    def finished(self, name):
        path = self.home / name
        wait_for(lambda: path.exists() and not self.held_open(path), f"the download of {name}")
        return path

    def downloaded(self, name):
        data = super().downloaded(name)
        # MiniBrowser adds a row for each download to a bar under the page,
        # which it never takes away: the window grows by as much, so that
        # the page keeps its size.
        wait_for(lambda: self.js("return innerHeight") < self.height, f"MiniBrowser's row for {name}")
        rect = self.driver.get_window_rect()
        self.driver.set_window_size(rect["width"], rect["height"] + self.height - self.js("return innerHeight"))
        wait_for(lambda: self.js("return innerHeight") == self.height, "the page at its size again")
        return data

    def problems(self):
        return self.page_problems()

    def quit(self):
        try:
            if self.driver:
                self.driver.quit()
        finally:
            if self.service:
                self.service.stop()
            if self.xvfb:
                self.xvfb.terminate()
                self.xvfb.wait()


# --- Firefox ESR: WebDriver BiDi over a WebSocket ----------------------------

FIREFOX_PREFS = {
    # Downloads go to a folder of ours, without asking.
    "browser.download.folderList": 2,
    "browser.download.useDownloadDir": True,
    "browser.download.always_ask_before_handling_new_types": False,
    "browser.download.alwaysOpenPanel": False,
    "browser.helperApps.neverAsk.saveToDisk": "application/octet-stream,image/png,application/zip",
    # Nothing leaves the machine: every HTTP(S) request of the browser's own
    # goes to a closed local port, and the services that make them are off.
    "network.proxy.type": 1,
    "network.proxy.http": "127.0.0.1",
    "network.proxy.http_port": 9,
    "network.proxy.ssl": "127.0.0.1",
    "network.proxy.ssl_port": 9,
    "network.trr.mode": 5,
    "network.dns.disablePrefetch": True,
    "network.predictor.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "app.update.disabledForTesting": True,
    "app.normandy.enabled": False,
    "messaging-system.rsexperimentloader.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.server": "",
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "extensions.update.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
}


class Firefox(Driver):
    NAME = "Firefox ESR"
    WATCHERS = ("network", "console", "page")

    def __init__(self, work, ratio):
        import websocket
        self.websocket = websocket
        self.downloads = work / "downloads"
        self.downloads.mkdir()
        profile = work / "profile"
        profile.mkdir()
        prefs = dict(FIREFOX_PREFS, **{"browser.download.dir": str(self.downloads),
                                       "layout.css.devPixelsPerPx": str(ratio)})
        (profile / "user.js").write_text("".join(f"user_pref({json.dumps(key)}, {json.dumps(value)});\n"
                                                 for key, value in prefs.items()))
        self.said = work / "firefox.log"
        self.socket = self.process = self.page = None
        self.next_id = 0
        self.ended = []  # files the browser finished downloading
        self.seen = []
        try:
            with open(self.said, "wb") as said:
                self.process = subprocess.Popen(
                    ["firefox-esr", "--headless", "--no-remote", "--profile", str(profile),
                     "--remote-debugging-port=0"],
                    stdin=subprocess.DEVNULL, stdout=said, stderr=said)
            address = wait_for(self.listening, "Firefox ESR saying where WebDriver BiDi listens")
            # A WebSocket with an Origin header is refused.
            self.socket = websocket.create_connection(address + "/session", suppress_origin=True,
                                                      timeout=CEILING)
            self.command("session.new", capabilities={})
            # The first tab's page never has the focus (the window's own bar
            # keeps it), and then fires no focus, blur or change: a tab
            # opened here has it.
            first = self.command("browsingContext.getTree")["contexts"][0]["context"]
            self.context = self.command("browsingContext.create", type="tab")["context"]
            self.command("browsingContext.close", context=first)
            self.command("session.subscribe", events=["log.entryAdded", "network.beforeRequestSent",
                                                      "browsingContext.downloadEnd"])
            self.command("browsingContext.setViewport", context=self.context,
                         viewport={"width": PAGE_WIDTH, "height": PAGE_HEIGHT})
        except Exception as error:
            self.quit()
            tail = self.said.read_text(errors="replace")[-2000:] if self.said.exists() else ""
            raise CannotStart(f"Firefox ESR could not start (firefox-esr --headless --remote-debugging-port=0): "
                              f"{error}\n{tail}") from error

    def listening(self):
        if self.process.poll() is not None:
            raise CannotStart(f"firefox-esr ended with status {self.process.returncode}")
        found = re.search(r"WebDriver BiDi listening on (ws://\S+)", self.said.read_text(errors="replace"))
        return found and found.group(1)

    def receive(self):
        message = json.loads(self.socket.recv())
        if message.get("type") == "event":
            self.event(message["method"], message["params"])
        return message

    def command(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = self.receive()
            if message.get("id") == self.next_id:
                if message["type"] == "error":
                    raise AssertionError(f"{method}: {message['error']}: {message.get('message')}")
                return message["result"]

    def event(self, method, params):
        if method == "browsingContext.downloadEnd" and params.get("status") == "complete":
            self.ended.append(pathlib.Path(params["filepath"]))
        elif method == "network.beforeRequestSent" and params.get("context"):
            url = params["request"]["url"]
            if not local_url(url, self.page):
                self.seen.append(f"network: request for {url[:80]}")
        elif method == "log.entryAdded" and (params["level"] == "error" or "Content-Security-Policy"
                                             in params.get("text", "")):
            self.seen.append(f"console: {params.get('text', '')[:200]}")

    def pump(self):
        """Takes in the events the browser has sent, without a command."""
        self.socket.settimeout(0.05)
        try:
            while True:
                self.receive()
        except self.websocket.WebSocketTimeoutException:
            pass
        finally:
            self.socket.settimeout(CEILING)

    def navigate(self, url):
        self.page = url
        self.command("browsingContext.navigate", context=self.context, url=url, wait="complete")

    def js(self, body, *arguments):
        result = self.command(
            "script.callFunction", target={"context": self.context}, awaitPromise=True,
            functionDeclaration="async function (given) { const value = await (function () {" + body + """}
                                   ).apply(null, JSON.parse(given));
                                   return JSON.stringify(value === undefined ? null : value); }""",
            arguments=[{"type": "string", "value": json.dumps(arguments)}])
        if result["type"] == "exception":
            details = result["exceptionDetails"]
            raise AssertionError(f"the page's script failed: {details.get('text')}")
        return json.loads(result["result"]["value"])

    def element(self, element_id):
        found = self.command("script.evaluate", expression=f"document.getElementById({json.dumps(element_id)})",
                             target={"context": self.context}, awaitPromise=False)["result"]
        if found.get("type") != "node":
            raise AssertionError(f"no element #{element_id}")
        return {"sharedId": found["sharedId"]}

    def act(self, *sources):
        self.command("input.performActions", context=self.context, actions=list(sources))
        self.command("input.releaseActions", context=self.context)

    def click(self, element_id):
        self.js("document.getElementById(arguments[0]).scrollIntoView({ block: 'nearest' })", element_id)
        self.act({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "x": 0, "y": 0,
             "origin": {"type": "element", "element": self.element(element_id)}},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]})

    def keys(self, *keys):
        actions = []
        for key in keys:
            for character in key:
                actions += [{"type": "keyDown", "value": character}, {"type": "keyUp", "value": character}]
        self.act({"type": "key", "id": "keyboard", "actions": actions})

    def type(self, element_id, *keys):
        self.js("""const element = document.getElementById(arguments[0]);
                   if (document.activeElement !== element) element.focus();""", element_id)
        self.keys(*keys)

    def clear(self, element_id):
        self.js("document.getElementById(arguments[0]).focus()", element_id)
        self.act({"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": Keys.CONTROL}, {"type": "keyDown", "value": "a"},
            {"type": "keyUp", "value": "a"}, {"type": "keyUp", "value": Keys.CONTROL},
            {"type": "keyDown", "value": Keys.BACKSPACE}, {"type": "keyUp", "value": Keys.BACKSPACE}]})

    def set_files(self, element_id, paths):
        self.command("input.setFiles", context=self.context, element=self.element(element_id),
                     files=[str(path) for path in paths])

    def root_pid(self):
        return self.process.pid

    def server_pid(self):
        return None  # the browser serves WebDriver BiDi itself

    def finished(self, name):
        def whole():
            self.pump()
            return next((path for path in self.ended if path.name == name), None)
        path = wait_for(whole, f"the download of {name}")
        self.ended.remove(path)
        return path

    def screenshot(self, path):
        shot = self.command("browsingContext.captureScreenshot", context=self.context)
        pathlib.Path(path).write_bytes(base64.b64decode(shot["data"]))

    def problems(self):
        self.pump()
        problems, self.seen = self.seen, []
        return problems + self.page_problems()

    def quit(self):
        closed = False
        try:
            if self.socket:
                self.command("browser.close")
                closed = True
        except Exception:  # pylint: disable=broad-except
            pass  # the process is ended below
        finally:
            if self.socket:
                self.socket.close()
            if self.process:
                if not closed:
                    self.process.terminate()
                try:
                    self.process.wait(CEILING)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()


ENGINES = {"chromium": Chromium, "firefox": Firefox, "webkit": WebKit}


def start(engine, work, ratio=1):
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    return ENGINES[engine](work, ratio)
