"""The README's publishing recipes as printed: the fenced shell blocks of a section, run in a
folder that looks like a checkout, with only the documented placeholders supplied (`V`,
`SERVER`, the folder for `/srv/velmora`). Shared by the Linux end-to-end test and the Windows
suite."""

import os
import re
import shutil
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
# What a fresh checkout holds besides its build folders.
BUILD_FOLDERS = re.compile(r"^(build|build-.*|\.git|node_modules)$")


def section(title):
    """The README's text under the heading `title`, up to the next heading of its level or above
    (a "#" line inside a fenced block is a shell comment, not a heading)."""
    lines = README.read_text().splitlines(keepends=True)
    start = next((i for i, line in enumerate(lines) if re.fullmatch(r"#+ " + re.escape(title) + "\n", line)), None)
    assert start is not None, f"the README has a section {title!r}"
    level = len(lines[start]) - len(lines[start].lstrip("#"))
    fenced = False
    for end in range(start + 1, len(lines)):
        if lines[end].lstrip().startswith("```"):
            fenced = not fenced
        elif not fenced and re.match(rf"#{{1,{level}}} ", lines[end]):
            return "".join(lines[start + 1:end])
    return "".join(lines[start + 1:])


def shell_blocks(title):
    """The fenced sh blocks of a section, in order, without the list's indentation."""
    blocks = []
    for indent, body in re.findall(r"^( *)```sh\n(.*?)^ *```", section(title), re.M | re.S):
        blocks.append("\n".join(line[len(indent):] if line.startswith(indent) else line
                                for line in body.splitlines()))
    assert blocks, f"the README's section {title!r} has shell blocks"
    return blocks


# Where the recipes run: a fresh folder each time, but always the same one, so that the Windows
# suite's run of "Publishing an update" compiles what the end-to-end suite's run compiled, at the
# same paths, and the compiler cache of `make test` serves it. Left after a run, for a look at a
# failure.
CHECKOUT = ROOT / "build-recipe" / "publisher"


def checkout():
    """A folder with the repository's files linked in, as a fresh clone has them."""
    folder = CHECKOUT
    shutil.rmtree(folder.parent, ignore_errors=True)
    folder.mkdir(parents=True)
    for entry in ROOT.iterdir():
        if not BUILD_FOLDERS.match(entry.name):
            (folder / entry.name).symlink_to(entry)
    return folder


def supply(block, values, server_root):
    """The block with the placeholders' values supplied: the assignments `NAME=...` of `values`
    and the server's folder `/srv/velmora`. A placeholder the block no longer has fails."""
    for name, value in values.items():
        pattern = re.compile(rf"^{name}=\S+", re.M)
        if pattern.search(block):
            block = pattern.sub(f"{name}={value}", block)
    return block.replace("/srv/velmora", str(server_root))


def run_recipe(title, folder, values, server_root, log, env=None):
    """Runs each shell block of the section in `folder` in one shell, stopping at the first
    failing command (set -eu). Returns the seconds it took; the output goes to `log`."""
    script = "set -eux\n" + "\n".join(supply(b, values, server_root) for b in shell_blocks(title))
    (folder / "recipe.sh").write_text(script)
    with open(log, "a") as out:
        result = subprocess.run(["bash", "recipe.sh"], cwd=folder, stdout=out,
                                stderr=subprocess.STDOUT, env={**os.environ, **(env or {})})
    if result.returncode != 0:
        tail = "\n".join(Path(log).read_text().splitlines()[-40:])
        raise AssertionError(f"the README's {title!r} failed as printed:\n{tail}")


def test_trust_in(file, trust_dir):
    """The parts of the test trust in `trust_dir` that `file` carries, found by their bytes: the
    public key line and the authority's certificate."""
    key = (Path(trust_dir) / "minisign.pub").read_text().splitlines()[1].encode()
    pem = (Path(trust_dir) / "ca.pem").read_text().splitlines()
    marks = {"the test key": key, "the test authority": "".join(pem[1:-1])[:64].encode()}
    data = Path(file).read_bytes()
    return [name for name, mark in marks.items() if mark in data]
