"""Checks the shipped icon set, the Windows resources, the desktop entry and the install rules.

Usage: check_packaging.py BUILD_DIR [CMAKE]
"""

import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

# Keep the source tree free of __pycache__ folders.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import imagefiles  # noqa: E402
import winres  # noqa: E402

PACKAGING = Path(__file__).resolve().parent.parent
REPO = PACKAGING.parent
APP_ID = "de.tessaline.velmora"
BUILD_DIR: Path
CMAKE = "cmake"

# (file, edge length in pixels)
RENDERED_PNGS = [
    (REPO / "ui/public/logo_clear.png", 512),
    (PACKAGING / "icons/32x32.png", 32),
    (PACKAGING / "icons/128x128.png", 128),
    (PACKAGING / "icons/128x128@2x.png", 256),
]


class RenderedImages(unittest.TestCase):
    def test_pngs_are_square_rgba_of_their_size(self):
        for path, size in RENDERED_PNGS:
            with self.subTest(path=path.name):
                header = imagefiles.png_header(path.read_bytes())
                self.assertEqual((header.width, header.height), (size, size))
                self.assertEqual(
                    (header.bit_depth, header.color_type), (8, imagefiles.COLOR_TYPE_RGBA)
                )

    def test_corners_are_transparent_and_the_disc_fills_the_square(self):
        for path, size in RENDERED_PNGS:
            with self.subTest(path=path.name):
                rows = imagefiles.rgba_rows(path.read_bytes())
                last = size - 1
                for x, y in [(0, 0), (last, 0), (0, last), (last, last)]:
                    self.assertEqual(imagefiles.alpha_at(rows, x, y), 0, (x, y))
                # Centre and the middle of every edge are opaque: a circle crop loses nothing.
                middle = size // 2
                inner = [(middle, middle), (middle, 1), (middle, last - 1)]
                inner += [(1, middle), (last - 1, middle)]
                for x, y in inner:
                    self.assertEqual(imagefiles.alpha_at(rows, x, y), 255, (x, y))

    def test_pngs_carry_no_time_stamps(self):
        for path, _ in RENDERED_PNGS:
            with self.subTest(path=path.name):
                kinds = {kind for kind, _ in imagefiles.png_chunks(path.read_bytes())}
                self.assertFalse(kinds & {b"tIME", b"tEXt", b"zTXt", b"iTXt"}, kinds)

    def test_ico_holds_one_png_encoded_256_image(self):
        entries = imagefiles.ico_entries((PACKAGING / "icons/icon.ico").read_bytes())
        self.assertEqual(len(entries), 1)
        self.assertEqual((entries[0].width, entries[0].height), (256, 256))
        header = imagefiles.png_header(entries[0].data)
        self.assertEqual(
            (header.width, header.height, header.color_type), (256, 256, imagefiles.COLOR_TYPE_RGBA)
        )

    def test_icns_is_well_formed_with_small_and_large_images(self):
        elements = imagefiles.icns_elements((PACKAGING / "icons/icon.icns").read_bytes())
        # 32 x 32 and 128 x 128 in the classic form, 256 x 256 and 512 x 512 in the modern one.
        for kind in ["il32", "it32", "ic08", "ic09"]:
            self.assertIn(kind, elements)


class DesktopEntry(unittest.TestCase):
    path = PACKAGING / f"linux/{APP_ID}.desktop"

    def test_validates(self):
        validator = shutil.which("desktop-file-validate")
        self.assertIsNotNone(
            validator, "desktop-file-validate missing (Debian package desktop-file-utils)"
        )
        result = subprocess.run([validator, str(self.path)], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout + result.stderr, "")

    def test_keys(self):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(self.path, encoding="utf-8")
        entry = parser["Desktop Entry"]
        expected = {
            "Name": "Velmora",
            "Exec": "velmora",
            "Icon": APP_ID,
            "Type": "Application",
            "Categories": "Game;",
        }
        for key, value in expected.items():
            self.assertEqual(entry.get(key), value, key)


class WindowsResources(unittest.TestCase):
    rc_path = PACKAGING / "windows/velmora.rc"
    manifest_path = PACKAGING / "windows/velmora.manifest"

    def test_resource_script_text(self):
        lines = [line.strip() for line in self.rc_path.read_text(encoding="utf-8").splitlines()]
        for line in [
            '32512 ICON "../icons/icon.ico"',
            '1 24 "velmora.manifest"',
            '#include "version_block.h"',
            "1 VERSIONINFO",
            "FILEVERSION VELMORA_VERSION_NUMBERS",
            "PRODUCTVERSION VELMORA_VERSION_NUMBERS",
            'BLOCK "000004b0"',
            'VALUE "CompanyName", "tessaline"',
            'VALUE "FileDescription", "Velmora"',
            'VALUE "ProductName", "Velmora"',
            'VALUE "FileVersion", VELMORA_VERSION_TEXT',
            'VALUE "ProductVersion", VELMORA_VERSION_TEXT',
            'VALUE "Translation", 0x0000, 1200',
        ]:
            self.assertIn(line, lines)

    def test_manifest_has_exactly_the_common_controls_dependency(self):
        ns = {"asm": "urn:schemas-microsoft-com:asm.v1"}
        root = ET.parse(self.manifest_path).getroot()
        self.assertEqual(root.tag, "{urn:schemas-microsoft-com:asm.v1}assembly")
        dependencies = root.findall("asm:dependency", ns)
        self.assertEqual(len(dependencies), 1)
        identities = dependencies[0].findall("asm:dependentAssembly/asm:assemblyIdentity", ns)
        self.assertEqual(len(identities), 1)
        self.assertEqual(
            identities[0].attrib,
            {
                "type": "win32",
                "name": "Microsoft.Windows.Common-Controls",
                "version": "6.0.0.0",
                "processorArchitecture": "*",
                "publicKeyToken": "6595b64144ccf1df",
                "language": "*",
            },
        )

    def test_manifest_settings_for_dpi_privileges_code_page_and_systems(self):
        root = ET.parse(self.manifest_path).getroot()
        asm3 = "{urn:schemas-microsoft-com:asm.v3}"
        level = root.find(
            f"{asm3}trustInfo/{asm3}security/{asm3}requestedPrivileges/{asm3}requestedExecutionLevel"
        )
        self.assertEqual(level.attrib, {"level": "asInvoker", "uiAccess": "false"})
        settings = root.find(f"{asm3}application/{asm3}windowsSettings")
        values = {child.tag.split("}")[1]: child.text for child in settings}
        self.assertEqual(
            values,
            {"dpiAware": "true/pm", "dpiAwareness": "PerMonitorV2, PerMonitor",
             "activeCodePage": "UTF-8"},
        )
        compat = "{urn:schemas-microsoft-com:compatibility.v1}"
        ids = [e.attrib["Id"] for e in root.findall(f"{compat}compatibility/{compat}application/{compat}supportedOS")]
        self.assertEqual(
            ids,
            # Windows 10 and 11 only: the launcher needs Windows 10 version 1607.
            ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"],
        )

    # The configured version, and the version block's numbers for it: a pre-release or build
    # tail stays in the texts only.
    VERSIONS = [
        ("0.2.0", (0, 2, 0, 0)),
        ("1.4.12-beta.2", (1, 4, 12, 0)),
        ("2", (2, 0, 0, 0)),
        ("3.1.4.1+build.7", (3, 1, 4, 1)),
    ]

    def version_block_header(self, version: str, folder: Path):
        """The header cmake/VersionBlock.cmake writes for `version` into `folder`."""
        result = subprocess.run(
            [CMAKE, f"-DVERSION={version}", f"-DHEADER={folder / 'version_block.h'}", "-P",
             str(REPO / "cmake/VersionBlock.cmake")],
            capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_versions_a_version_block_cannot_hold_stop_the_build(self):
        for version in ("v1.0", "1.2.3.4.5", "1.70000.0", ""):
            with self.subTest(version=version), tempfile.TemporaryDirectory() as out:
                result = subprocess.run(
                    [CMAKE, f"-DVERSION={version}", f"-DHEADER={Path(out) / 'h.h'}", "-P",
                     str(REPO / "cmake/VersionBlock.cmake")],
                    capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0)
                self.assertFalse((Path(out) / "h.h").exists())

    def test_resource_script_compiles_to_the_expected_resources(self):
        windres = shutil.which("x86_64-w64-mingw32-windres")
        if windres is None:
            self.skipTest(
                "x86_64-w64-mingw32-windres missing (Debian package binutils-mingw-w64-x86-64)"
            )
        for version, numbers in self.VERSIONS:
            with self.subTest(version=version), tempfile.TemporaryDirectory() as out:
                self.version_block_header(version, Path(out))
                res_path = Path(out) / "velmora.res"
                # The host preprocessor is enough: the script includes no Windows headers.
                result = subprocess.run(
                    [windres, "--preprocessor=cpp", f"--include-dir={out}", "-i",
                     str(self.rc_path), "-O", "res", "-o", str(res_path)],
                    capture_output=True,
                    text=True,
                )
                self.assertEqual(result.returncode, 0, result.stderr)
                self.check_resources(winres.res_entries(res_path.read_bytes()), version, numbers)

    def check_resources(self, entries, version, numbers):
        by_type = {}
        for entry in entries:
            by_type.setdefault(entry.type, []).append(entry)
        self.assertEqual(
            sorted(by_type),
            [winres.RT_ICON, winres.RT_GROUP_ICON, winres.RT_VERSION, winres.RT_MANIFEST],
        )

        (group,) = by_type[winres.RT_GROUP_ICON]
        self.assertEqual(group.name, 32512)
        (member,) = winres.group_icon_entries(group.data)
        self.assertEqual((member.width, member.height), (256, 256))
        (icon,) = by_type[winres.RT_ICON]
        self.assertEqual(icon.name, member.icon_id)
        ico_image = imagefiles.ico_entries((PACKAGING / "icons/icon.ico").read_bytes())[0].data
        self.assertEqual(icon.data, ico_image)
        self.assertTrue(icon.data.startswith(imagefiles.PNG_SIGNATURE))

        (manifest,) = by_type[winres.RT_MANIFEST]
        self.assertEqual(manifest.name, 1)
        self.assertEqual(manifest.data, self.manifest_path.read_bytes())

        (version_entry,) = by_type[winres.RT_VERSION]
        self.assertEqual(version_entry.name, 1)
        root = winres.version_info(version_entry.data)
        self.assertEqual(root.key, "VS_VERSION_INFO")
        self.assertEqual(winres.fixed_versions(root), (numbers, numbers))
        table = root.child("StringFileInfo").child("000004b0")
        strings = {node.key: node.value for node in table.children}
        self.assertEqual(
            strings,
            {
                "CompanyName": "tessaline",
                "FileDescription": "Velmora",
                "FileVersion": version,
                "ProductName": "Velmora",
                "ProductVersion": version,
            },
        )
        translation = root.child("VarFileInfo").child("Translation").value
        self.assertEqual(struct.unpack("<HH", translation), (0x0000, 1200))


class Install(unittest.TestCase):
    def test_install_puts_executable_entry_and_icons_in_place(self):
        with tempfile.TemporaryDirectory() as prefix:
            env = {key: value for key, value in os.environ.items() if key != "DESTDIR"}
            result = subprocess.run(
                [CMAKE, "--install", str(BUILD_DIR), "--prefix", prefix],
                capture_output=True,
                text=True,
                env=env,
            )
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            root = Path(prefix)
            executable = root / "bin/velmora"
            self.assertTrue(executable.is_file())
            self.assertTrue(os.access(executable, os.X_OK))
            hicolor = "share/icons/hicolor"
            expected = {
                f"share/applications/{APP_ID}.desktop": PACKAGING / f"linux/{APP_ID}.desktop",
                f"{hicolor}/32x32/apps/{APP_ID}.png": PACKAGING / "icons/32x32.png",
                f"{hicolor}/128x128/apps/{APP_ID}.png": PACKAGING / "icons/128x128.png",
                f"{hicolor}/256x256/apps/{APP_ID}.png": PACKAGING / "icons/128x128@2x.png",
            }
            for installed, source in expected.items():
                with self.subTest(installed=installed):
                    self.assertEqual((root / installed).read_bytes(), source.read_bytes())


def main() -> int:
    global BUILD_DIR, CMAKE
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    BUILD_DIR = Path(sys.argv[1])
    if len(sys.argv) > 2:
        CMAKE = sys.argv[2]
    program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
