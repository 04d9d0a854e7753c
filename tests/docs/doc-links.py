#!/usr/bin/python3
"""The documents' links lead somewhere: every relative link of the README,
the guides in doc/ and the other READMEs names a file or folder of the
tree, and every #anchor a heading of the page it points into (the anchor
GitHub makes of it). Text moves between the guides; a link left pointing
at its old place is what this finds."""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1]).resolve()
documents = [root / "README.md", *sorted((root / "doc").glob("*.md")),
             *sorted(root.glob("tests/*/README.md"))]


def prose(path, code=False):
    """The lines outside code blocks, inline code removed (or only its
    backticks, with code)."""
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced or line.startswith("    "):
            continue
        yield number, line.replace("`", "") if code else re.sub(r"`[^`]*`", "", line)


def anchors(path):
    """GitHub's anchors for a page's headings: lower case, punctuation but
    '-' and '_' dropped, blanks as '-', a repeated one numbered."""
    seen = {}
    found = set()
    for _, line in prose(path, code=True):
        m = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        found.add(slug if n == 0 else f"{slug}-{n}")
    return found


broken = []
checked = 0
for document in documents:
    for number, line in prose(document):
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            if re.match(r"[a-z]+:", target):
                continue  # an address off the tree
            checked += 1
            file, _, anchor = target.partition("#")
            place = (document.parent / file).resolve() if file else document
            where = f"{document.relative_to(root)}:{number}: ({target})"
            if not place.exists():
                broken.append(f"{where} no such file")
            elif anchor and place.suffix == ".md" and anchor not in anchors(place):
                broken.append(f"{where} no heading #{anchor} in {place.relative_to(root)}")

for line in broken:
    print(line)
print(f"{checked} links in {len(documents)} documents, {len(broken)} broken")
sys.exit(1 if broken or checked == 0 else 0)
