"""The Windows user's network settings under Wine: the proxy settings written into the prefix's
registry as the control panel writes them (HKCU\\...\\Internet Settings: ProxyEnable, ProxyServer,
ProxyOverride, AutoConfigURL, and the same in the binary Connections\\DefaultConnectionSettings,
which is what Wine's WinHTTP reads), with Debian's squid on loopback as the proxy (tests/e2e/squid.py),
and the user's certificate store; windows_net_system_test.exe checks each route and request,
squid's access log shows what passed it.

Alone: python3 tests/windows/proxy_suite.py BUILD_DIR (a fresh prefix in BUILD_DIR/wine-prefix)."""

import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from squid import Squid  # noqa: E402

SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
CONNECTIONS = SETTINGS + r"\Connections"
# The flags of a connection's settings: straight, a fixed proxy, a proxy script, detection.
DIRECT, FIXED, SCRIPT, DETECT = 1, 2, 4, 8


def windows_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


def connection_settings(values, counter):
    """DefaultConnectionSettings for the values: a version, a counter, the flags, then the proxy,
    the bypass list and the script's address, each as a length and its bytes, and zeros."""
    flags = DIRECT | (DETECT if values.get("detect") else 0)
    if values.get("ProxyEnable"):
        flags |= FIXED
    if values.get("AutoConfigURL"):
        flags |= SCRIPT

    def text(name):
        raw = (values.get(name) or "").encode()
        return len(raw).to_bytes(4, "little") + raw
    blob = (0x46).to_bytes(4, "little") + counter.to_bytes(4, "little") \
        + flags.to_bytes(4, "little") + text("ProxyServer") + text("ProxyOverride") \
        + text("AutoConfigURL") + bytes(32)
    return blob.hex()


def set_settings(suite, values, counter=[0]):
    """Writes the values (DWORD for ints, strings otherwise), deletes those given as None, and
    writes the connection's binary settings for what is then set."""
    counter[0] += 1
    current = suite.__dict__.setdefault("internet_settings", {})
    current.update(values)
    suite.wine(["reg", "add", CONNECTIONS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                "/d", connection_settings(current, counter[0]), "/f"])
    for name, value in values.items():
        if name == "detect":  # kept only in the binary settings, as the control panel keeps it
            continue
        if value is None:
            suite.wine(["reg", "delete", SETTINGS, "/v", name, "/f"])
        elif isinstance(value, int):
            suite.wine(["reg", "add", SETTINGS, "/v", name, "/t", "REG_DWORD", "/d", str(value),
                        "/f"])
        else:
            suite.wine(["reg", "add", SETTINGS, "/v", name, "/t", "REG_SZ", "/d", value, "/f"])
    suite.wait_for_wine()


def run(suite, build: Path, road=True):
    servers = suite.servers
    test = build / "tests/windows/windows_net_system_test.exe"
    squid = Squid(suite.work / "squid")
    port = servers.https.rsplit(":", 1)[1]
    try:
        servers.pac = ("function FindProxyForURL(url, host) {\n"
                       f'  return "PROXY 127.0.0.1:{squid.port}; DIRECT";\n}}\n')
        cases = [
            ("a fixed proxy", {"ProxyEnable": 1, "ProxyServer": f"127.0.0.1:{squid.port}",
                               "ProxyOverride": "*.corp.example", "AutoConfigURL": None},
             f"proxy 127.0.0.1:{squid.port} (Windows settings)", True),
            ("the bypass list's <local>", {"ProxyOverride": "*.corp.example;<local>"},
             "no proxy (Windows settings: bypass list)", False),
            # Wine finds no proxy script by detection: the fixed proxy is taken.
            ("automatic detection failing beside a fixed proxy",
             {"detect": True, "ProxyOverride": "*.corp.example"},
             f"proxy 127.0.0.1:{squid.port} (Windows settings)", True),
            ("a proxy script", {"detect": False, "ProxyEnable": 0, "ProxyServer": None,
                                "ProxyOverride": None,
                                "AutoConfigURL": servers.http + "/proxy.pac"},
             f"proxy 127.0.0.1:{squid.port} (proxy script)", True),
        ]
        for name, values, route, proxied in cases:
            set_settings(suite, values)
            before = len(squid.entries())
            suite.gtest(f"network settings: {name}", test, {
                "VELMORA_TEST_HTTPS": servers.https,
                "VELMORA_TEST_CA": windows_path(servers.trusted.ca),
                "VELMORA_TEST_ROUTE": route,
                "GTEST_FILTER": "WindowsSettings.*"})
            tunnels = [e for e in squid.entries()[before:] if e[1] == "CONNECT"]
            expected = [("200", "CONNECT", f"localhost:{port}", "-")] if proxied else []
            suite.check(tunnels == expected, f"network settings: {name}: squid's log",
                        f"{tunnels} instead of {expected}")
        if road:
            # The launcher built from the real shell and core: its check and download, and the
            # new build's check, through the fixed proxy; the update installs.
            set_settings(suite, {"detect": False, "ProxyEnable": 1,
                                 "ProxyServer": f"127.0.0.1:{squid.port}",
                                 "ProxyOverride": "*.corp.example", "AutoConfigURL": None})
            before = len(squid.entries())
            folder = "Spiele & Tools/Hinter dem Proxy"
            suite.road(folder)
            road_server = "localhost:" + servers.https_built_in.rsplit(":", 1)[1]
            tunnels = [e for e in squid.entries()[before:] if e[1] == "CONNECT"]
            log = suite.read(suite.prefix / "drive_c" / folder / "velmora-update.log")
            route = f"proxy 127.0.0.1:{squid.port} (Windows settings)"
            suite.check(len(tunnels) >= 3 and {e[2] for e in tunnels} == {road_server}
                        and f"proxy for the check: {route}" in log
                        and f"proxy for the download: {route}" in log,
                        "install road through the proxy: squid's log and the update log",
                        f"{tunnels}\n--- log:\n{log}")
        set_settings(suite, {"detect": False, "ProxyEnable": 0, "ProxyServer": None,
                             "ProxyOverride": None, "AutoConfigURL": None})
        suite.gtest("the user's certificate store", test, {
            "VELMORA_TEST_HTTPS_UNKNOWN": servers.https_unknown,
            "VELMORA_TEST_UNKNOWN_CA": windows_path(servers.unknown.ca),
            "GTEST_FILTER": "WindowsStore.*"})
    finally:
        squid.close()


if __name__ == "__main__":
    import wine_suite
    from loopback import Servers
    build_dir = Path(sys.argv[1]).resolve()
    with tempfile.TemporaryDirectory(prefix="velmora-wine-proxy-") as tmp:
        servers = Servers(Path(tmp), build_dir / "test-trust")
        suite = wine_suite.Suite(build_dir, build_dir / "next", servers, Path(tmp))
        try:
            suite.make_prefix()
            run(suite, build_dir, road=(build_dir / "next").exists())
        finally:
            servers.stop()
            suite.wait_for_wine(30)
    print(f"{suite.passed} passed, {suite.failed} failed")
    sys.exit(0 if suite.failed == 0 else 1)
