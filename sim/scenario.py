"""The scenario reader: the one place that knows what a scenario may say.

    scenario.py check FILE [OUT]   check FILE; write its checked form to OUT
    scenario.py decode TEXT        the bytes of a TEXT argument (its escapes decoded)
    scenario.py table              the directive table of the README
    scenario.py covers             the declared covers, "PATH<TAB>KIND<TAB>where"

Every part declares, in a comment block of its own source, the directives
it reads and the paths it covers:

    Scenario:
      NAME ARG...  meaning (the first words "(each)": every line counts)
    Covers:
      PATH KIND    meaning

An entry starts two spaces in; deeper lines continue its meaning; syntax
and meaning are parted by two or more spaces. ARG is a literal (lower
case), a placeholder of FORMS, a choice "a|b|N", optional "[ARG]" or
repeated "ARG...". TEXT takes the rest of the line.

Repeats: a directive given more than once is decided by its last line,
unless its meaning starts with "(each)": then every line counts, in order
(so for the same path, address or id the later line wins).

The checked form, which the parts read: one line per directive kept,
"NAME<TAB>ARG<TAB>...", numbers in decimal, paths normalised.
"""
import glob
import os
import posixpath
import re
import sys

SIM_DIR = os.path.dirname(os.path.abspath(__file__))
# Where the parts live; their declarations are read from these files.
SOURCES = ["run", "parts/*", "fakes/*", "services/*.py", "services/serial_models/*.py", "devhost/model_*.cpp"]
# Kinds of cover that are simulated trees: a scenario may write below them.
TREE_KINDS = ("overlay", "tmpfs")


# The simulator's own state in the run: out of a scenario's reach.
STATE = "/run/rfsim"


class Error(Exception):
    pass


def _inside(path, tree):
    return path == tree or path.startswith(tree.rstrip("/") + "/")


def _uint(limit):
    def check(word):
        try:
            v = int(word, 0) if word.lower().startswith("0x") else int(word, 10)
        except ValueError:
            raise Error("a number") from None
        if v < 0 or v > limit:
            raise Error("a number from 0 to %d" % limit)
        return str(v)

    return check


def _hex(word):
    if not re.fullmatch(r"([0-9A-Fa-f]{2})+", word):
        raise Error("hex bytes (an even count of hex digits)")
    return word


def _name(word):
    if not re.fullmatch(r"[A-Za-z0-9_.-]+", word):
        raise Error("a name (letters, digits, '.', '_', '-')")
    return word


def _cidr(word):
    import ipaddress  # only the checker needs it; the services import decode

    try:
        ipaddress.IPv4Interface(word)
    except ValueError:
        raise Error("an IPv4 address with its prefix, e.g. 10.77.0.5/24") from None
    if "/" not in word:
        raise Error("an IPv4 address with its prefix, e.g. 10.77.0.5/24")
    return word


def _path(word):
    if not word.startswith("/"):
        raise Error("an absolute path")
    # ".." stays: resolve takes it where the kernel does, from where the
    # links before it lead.
    return "/" + "/".join(n for n in word.split("/") if n not in ("", "."))


def decode(text):
    """The bytes of a scenario's TEXT: printf %b's escapes (\\n \\r \\t \\\\ \\a
    \\b \\f \\v \\e, \\xHH, \\0NNN; \\c ends the text). The one reading of
    TEXT for every part that reads it."""
    out, i, raw = bytearray(), 0, text.encode()
    simple = {b"n": b"\n", b"r": b"\r", b"t": b"\t", b"\\": b"\\", b"a": b"\a", b"b": b"\b",
              b"f": b"\f", b"v": b"\v", b"e": b"\x1b"}
    while i < len(raw):
        c, e = raw[i:i + 1], raw[i + 1:i + 2]
        if c != b"\\" or not e:
            out += c
            i += 1
        elif e in simple:
            out += simple[e]
            i += 2
        elif e == b"c":
            break
        elif e == b"x":
            j = i + 2
            while j < len(raw) and j < i + 4 and raw[j:j + 1] in b"0123456789abcdefABCDEF":
                j += 1
            out += bytes([int(raw[i + 2:j], 16)]) if j > i + 2 else b"\\x"
            i = j
        elif e == b"0":
            j = i + 2
            while j < len(raw) and j < i + 5 and raw[j:j + 1] in b"01234567":
                j += 1
            out.append(int(raw[i + 2:j] or b"0", 8) & 0xFF)
            i = j
        else:
            out += c + e
            i += 2
    return bytes(out)


def _file(word):
    if not os.path.isfile(word):
        raise Error("an existing file")
    return os.path.realpath(word)


# Placeholders and the form of what they stand for. PATH must also lie
# inside the simulated trees; TEXT is the rest of the line (printf %b escapes).
FORMS = {
    "ID": ("a command id", _uint(0xFFFF)),
    "OTHER": ("a command id", _uint(0xFFFF)),
    "N": ("a count", _uint(1 << 31)),
    "K": ("a message number", _uint(1 << 31)),
    "LEN": ("a length in bytes", _uint(1 << 31)),
    "READS": ("a count of reads", _uint(1 << 31)),
    "MS": ("milliseconds", _uint(1 << 31)),
    "AT": ("a byte offset", _uint(1 << 62)),
    "SIZE": ("a size in bytes", _uint(1 << 62)),
    "STATUS": ("an exit status", _uint(255)),
    "PORT": ("a TCP port", _uint(65535)),
    "ADDR": ("a physical address", _uint(0xFFFFFFFF)),
    "VALUE": ("a 32-bit value", _uint(0xFFFFFFFF)),
    "HEX": ("hex bytes", _hex),
    "NAME": ("a name", _name),
    "CIDR": ("an IPv4 address/prefix", _cidr),
    "PATH": ("a path inside the simulated trees", _path),
    "FILE": ("an existing file", _file),
}


class Arg:
    def __init__(self, spec):
        self.spec = spec
        self.optional = spec.startswith("[") and spec.endswith("]")
        core = spec[1:-1] if self.optional else spec
        self.repeat = core.endswith("...")
        core = core[:-3] if self.repeat else core
        self.text = core == "TEXT"
        self.alts = core.split("|")
        for a in self.alts:
            if not (a in FORMS or a == "TEXT" or re.fullmatch(r"[a-z0-9_.-]+|-", a)):
                raise Error("unknown placeholder %s" % a)

    def label(self, position):
        """How a message names this argument: its placeholder, or its place."""
        return self.alts[0] if len(self.alts) == 1 and self.alts[0] in FORMS else "argument %d" % position

    def take(self, word):
        """The checked word, or Error saying what was expected."""
        wanted, literals = [], [a for a in self.alts if a not in FORMS]
        if word in literals:
            return word
        for a in self.alts:
            if a in FORMS:
                try:
                    return FORMS[a][1](word)
                except Error as e:
                    wanted.append(str(e) if len(self.alts) == 1 else FORMS[a][0])
        if literals:
            wanted.append("one of " + ", ".join(literals) if len(literals) > 1 else '"%s"' % literals[0])
        raise Error(" or ".join(wanted))


class Directive:
    def __init__(self, syntax, meaning, where):
        words = syntax.split()
        self.name, self.syntax, self.meaning, self.where = words[0], syntax, meaning, where
        self.each = meaning.startswith("(each)")
        self.args = [Arg(w) for w in words[1:]]
        for a in self.args[:-1]:
            if a.text or a.repeat:
                raise Error("%s: %s must come last" % (self.name, a.spec))


class Cover:
    def __init__(self, path, kind, meaning, where):
        self.path, self.optional = path, kind.endswith("?")
        self.kind = kind.rstrip("?")
        self.meaning, self.where = meaning, where


def _blocks(path):
    """(block, syntax, meaning) of the Scenario: and Covers: entries in a file."""
    out = []
    block = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*(#|//)( ?)(.*)$", line.rstrip("\n"))
            if not m:
                block = None
                continue
            text = m.group(3)
            if text in ("Scenario:", "Covers:"):
                block = text[:-1]
                continue
            if block is None:
                continue
            indent = len(text) - len(text.lstrip(" "))
            if indent == 2 and text.strip():
                if block == "Covers":
                    # PATH KIND meaning: the columns may be aligned.
                    parts = text.split(None, 2)
                    parts = [" ".join(parts[:2])] + parts[2:]
                else:
                    parts = re.split(r" {2,}", text.strip(), maxsplit=1)
                out.append([block, parts[0], parts[1] if len(parts) > 1 else ""])
            elif indent > 2 and out and out[-1][0] == block:
                out[-1][2] += " " + text.strip()
            else:
                block = None
    return out


class Declarations:
    def __init__(self, sim_dir=SIM_DIR):
        self.directives = {}
        self.covers = []
        for pattern in SOURCES:
            for path in sorted(glob.glob(os.path.join(sim_dir, pattern))):
                if not os.path.isfile(path):
                    continue
                where = os.path.relpath(path, sim_dir)
                for block, syntax, meaning in _blocks(path):
                    if block == "Scenario":
                        d = Directive(syntax, meaning, where)
                        if d.name in self.directives:
                            raise Error("%s is declared by %s and %s" % (d.name, self.directives[d.name].where, where))
                        self.directives[d.name] = d
                    else:
                        words = syntax.split()
                        if len(words) != 2:
                            raise Error("%s: a cover is PATH KIND, got %r" % (where, syntax))
                        self.covers.append(Cover(words[0], words[1], meaning, where))

    def trees(self):
        return sorted(c.path for c in self.covers if c.kind in TREE_KINDS and c.path != "/dev")

    def resolve(self, path, last=True):
        """Where path leads in the run: the links of the host's trees (the
        root and the overlays' lower layers) are followed as the run will
        follow them, the last one too unless last is False; the tmpfs trees
        start empty (what links they hold are the launcher's: not followed)."""
        empty = [c.path for c in self.covers if c.kind == "tmpfs"]
        names = path.strip("/").split("/")
        tail = None if last or names[-1] == ".." else names.pop()
        cur, hops = "/", 0
        while names:
            n = names.pop(0)
            if n in ("", "."):
                continue
            if n == "..":
                cur = posixpath.dirname(cur)
                continue
            nxt = posixpath.join(cur, n)
            if not any(_inside(nxt, t) for t in empty) and os.path.islink(nxt):
                hops += 1
                if hops > 40:
                    raise Error("too many links on the way to %s" % path)
                target = os.readlink(nxt)
                cur = "/" if target.startswith("/") else cur
                names = target.split("/") + names
                continue
            cur = nxt
        return cur if tail is None else posixpath.join(cur, tail)

    def inside_trees(self, path):
        return any(_inside(path, t) for t in self.trees() + ["/dev"])

    def checked_path(self, path, last):
        """Where path leads, if that is inside the simulated trees and not
        the simulator's own state; Error otherwise."""
        real = self.resolve(path, last)
        leads = path if real == path else "%s leads to %s, which" % (path, real)
        if not self.inside_trees(real):
            raise Error("%s is outside the simulated trees (%s)" % (leads, ", ".join(self.trees() + ["/dev"])))
        if _inside(real, STATE) or _inside(STATE, real):
            raise Error("%s is the simulator's own state" % leads)
        return real

    def check_line(self, words, raw_rest):
        """The checked arguments of one line (words[0] is its name)."""
        d = self.directives[words[0]]
        out = []
        rest = words[1:]
        for a in d.args:
            position = len(words) - len(rest)  # of the next word, counted from 1
            if a.text:
                text = raw_rest(len(words) - len(rest))
                out.append(text.replace("\t", "\\t"))
                rest = []
                continue
            if not rest:
                if a.optional:
                    break
                raise Error("%s is missing" % a.label(position))
            taken = rest if a.repeat else rest[:1]
            for i, w in enumerate(taken):
                try:
                    v = a.take(w)
                except Error as e:
                    raise Error('%s must be %s, not "%s"' % (a.label(position + i), e, w)) from None
                if "PATH" in a.alts and v.startswith("/"):
                    v = self.checked_path(v, last=d.name != "absent")
                out.append(v)
            rest = rest[len(taken):]
        if rest:
            raise Error('too many arguments ("%s")' % " ".join(rest))
        return out

    def check(self, path, text):
        """The checked form of a scenario's text; Error names the line."""
        kept = []
        for no, line in enumerate(text.splitlines(), 1):
            body = line.split("#", 1)[0]
            words = body.split()
            if not words:
                continue
            where = "%s:%d: " % (path, no)
            name = words[0]
            if name not in self.directives:
                import difflib

                near = difflib.get_close_matches(name, list(self.directives), n=1, cutoff=0.6)
                hint = " (did you mean %s?)" % near[0] if near else ""
                raise Error('%sunknown directive "%s"%s' % (where, name, hint))

            def raw_rest(n, body=body):
                # The text after the first n words, as written.
                m = re.match(r"\s*(?:\S+\s+){%d}" % n, body + " ")
                return body[m.end():].strip() if m else ""

            try:
                args = self.check_line(words, raw_rest)
            except Error as e:
                raise Error("%s%s: %s (%s)" % (where, name, e, self.directives[name].syntax)) from None
            d = self.directives[name]
            if not d.each:
                kept = [k for k in kept if k[0] != name]
            kept.append([name] + args)
        return kept

    def merge(self, first, then):
        """Two checked scenarios as one, then's lines read after first's."""
        kept = [list(line) for line in first]
        for line in then:
            if not self.directives[line[0]].each:
                kept = [k for k in kept if k[0] != line[0]]
            kept.append(list(line))
        return kept

    def table(self):
        rows = ["| directive | meaning |", "|---|---|"]
        # The launcher's own first, then by name.
        for d in sorted(self.directives.values(), key=lambda d: (d.where != "run", d.name)):
            rows.append("| `%s` | %s |" % (d.syntax.replace("|", "\\|"), d.meaning.replace("|", "\\|")))
        return "\n".join(rows) + "\n"


def inputs(checked, decl):
    """Files outside the simulated trees that the run reads (FILE arguments)."""
    out = []
    for line in checked:
        d = decl.directives[line[0]]
        for a, v in zip(d.args, line[1:]):
            if a.alts == ["FILE"]:
                out.append(v)
    return out


def format_checked(checked):
    return "".join("\t".join(line) + "\n" for line in checked)


class Checked:
    """The checked form as the Python parts read it."""

    def __init__(self, path=None, lines=None):
        self.lines = [list(l) for l in lines or []]
        if path is not None:
            with open(path, encoding="utf-8") as f:
                for line in f:
                    line = line.rstrip("\n")
                    if line:
                        self.lines.append(line.split("\t"))

    def all(self, name):
        """Argument lists of every line of this directive, in order."""
        return [l[1:] for l in self.lines if l[0] == name]

    def get(self, name, default=None):
        """First argument of the directive (its only line unless "each")."""
        a = self.all(name)
        return (a[-1][0] if a[-1] else "") if a else default

    def has(self, name):
        return any(l[0] == name for l in self.lines)


def main(argv):
    try:
        decl = Declarations()
        if argv[:1] == ["check"] and len(argv) in (2, 3):
            with open(argv[1], encoding="utf-8") as f:
                checked = decl.check(argv[1], f.read())
            if len(argv) == 3:
                with open(argv[2], "w", encoding="utf-8") as f:
                    f.write(format_checked(checked))
            return 0
        if argv[:1] == ["decode"] and len(argv) == 2:
            sys.stdout.buffer.write(decode(argv[1]))
            return 0
        if argv == ["table"]:
            sys.stdout.write(decl.table())
            return 0
        if argv == ["covers"]:
            for c in decl.covers:
                print("%s\t%s%s\t%s" % (c.path, c.kind, "?" if c.optional else "", c.where))
            return 0
    except (Error, OSError) as e:
        print("rfsim: %s" % e, file=sys.stderr)
        return 1
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
