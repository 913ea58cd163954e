#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The documentation holds together: every link between the README, CONTRIBUTING.md and the
pages of docs/ resolves, each page is reached from the README and leads back to it, the built
API reference (HTML) has no link that leads nowhere, and the threading contract is one text in
the header, the README and the reference.

    doclinks.py SOURCE_DIR [HTML_DIR]
"""
import html
import re
import sys
from pathlib import Path

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
EXTERNAL = re.compile(r"^[a-z][a-z0-9+.-]*:", re.IGNORECASE)

failures = []


def fail(message):
    if message not in failures:
        failures.append(message)


def markdown_pages(source):
    return [source / "README.md", source / "CONTRIBUTING.md"] + sorted((source / "docs").glob("*.md"))


def links_of(page):
    # Code blocks hold examples, not links.
    text = re.sub(r"```.*?```", "", page.read_text(encoding="utf-8"), flags=re.DOTALL)
    return [m.group(1) for m in LINK.finditer(text)]


def check_markdown(source):
    pages = markdown_pages(source)
    linked = {}
    for page in pages:
        targets = set()
        for link in links_of(page):
            if EXTERNAL.match(link):
                continue
            if "#" in link:
                # Doxygen resolves a link to a page, not to a heading of one.
                fail(f"{page.relative_to(source)}: link {link}: link to the page, not to a heading")
                link = link.split("#", 1)[0]
                if not link:
                    continue
            target = (page.parent / link).resolve()
            if not target.exists():
                fail(f"{page.relative_to(source)}: link {link}: no such file")
            targets.add(target)
        linked[page.resolve()] = targets
    readme = (source / "README.md").resolve()
    for page in pages[1:]:
        name = page.relative_to(source)
        if page.resolve() not in linked[readme]:
            fail(f"{name}: not linked from the README")
        if readme not in linked[page.resolve()]:
            fail(f"{name}: has no link back to the README")


def plain(text):
    """The words of a paragraph, without Markdown, Doxygen or HTML markup."""
    text = re.sub(r"<[^>]+>", "", text)
    text = html.unescape(text).replace("*", "").replace("`", "")
    return " ".join(text.split())


def threading_contract(source):
    header = (source / "include" / "TarnDataService.h").read_text(encoding="utf-8")
    m = re.search(r"<b>Threading\.</b>(.*?)\n\s*\n", header, re.DOTALL)
    if not m:
        fail("include/TarnDataService.h: no <b>Threading.</b> paragraph")
        return None
    contract = plain(m.group(1))
    readme = (source / "README.md").read_text(encoding="utf-8")
    m = re.search(r"^\*\*Threading\*\*[^:]*:(.*?)\n\n", readme, re.DOTALL | re.MULTILINE)
    if not m:
        fail("README.md: no **Threading** paragraph")
    elif plain(m.group(1)) != contract:
        fail("README.md: the threading contract differs from the header's:\n"
             f"  header: {contract}\n  README: {plain(m.group(1))}")
    return contract


def check_html(folder, contract):
    pages = {p.name: p.read_text(encoding="utf-8", errors="replace") for p in folder.glob("*.html")}
    ids = {name: set(re.findall(r'\b(?:id|name)="([^"]+)"', text)) for name, text in pages.items()}
    for name, text in pages.items():
        for link in re.findall(r'\b(?:href|src)="([^"]*)"', text):
            if EXTERNAL.match(link) or link.startswith("//"):
                continue
            file, _, anchor = link.partition("#")
            file = file or name
            if "/" in file or not (folder / file).exists():
                fail(f"html/{name}: link {link}: no such file in the reference")
            elif anchor and file in ids and anchor not in ids[file]:
                fail(f"html/{name}: link {link}: no such anchor")
    index = pages.get("index.html", "")
    for page in sorted(Path(folder).glob("md_*.html")):
        if f'href="{page.name}' not in index:
            fail(f"html/{page.name}: not linked from the main page")
    if contract:
        for name in ("index.html", "classTarnIDManager.html"):
            if contract not in plain(pages.get(name, "")):
                fail(f"html/{name}: does not state the threading contract")


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    source = Path(sys.argv[1]).resolve()
    check_markdown(source)
    contract = threading_contract(source)
    if len(sys.argv) == 3:
        check_html(Path(sys.argv[2]), contract)
    for message in failures:
        print(f"doclinks: {message}", file=sys.stderr)
    if failures:
        return 1
    print("doclinks: every link resolves; one threading contract")
    return 0


if __name__ == "__main__":
    sys.exit(main())
