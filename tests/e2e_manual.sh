#!/bin/bash
# The manual and the completions against the tool itself: every command of
# `flic --help` has its section in docs/flic.1.scd ("## flic NAME") and
# every option of `flic COMMAND --help` its entry there ("*--name*" at the
# start of a line), and the manual names nothing the tool lacks; each shell
# completion knows every command and option, and offers for --format the
# values that the tool takes. Every call of libflic.h is in
# docs/libflic.3.scd. A miss is named, with where it belongs.
#
# Usage: e2e_manual.sh BUILD_DIR SOURCE_DIR
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
# shellcheck source=support/e2e_lib.sh
. "$src/tests/support/e2e_lib.sh"
need python3
out=$(python3 - "$build/tools/flic" "$src" <<'PY'
import os, re, subprocess, sys, tempfile
tool, src = sys.argv[1], sys.argv[2]

def help_of(*args):
    r = subprocess.run([tool, *args, '--help'], capture_output=True, text=True)
    return r.stdout + r.stderr

def help_options(text):
    """-y and --overwrite from "  -y,--overwrite   ..."; --size from "  --size N  ..."."""
    opts = set()
    section = None
    for line in text.splitlines():
        if re.match(r'^\S', line):
            section = line.rstrip(':')
        elif section == 'Options':
            m = re.match(r'^  (-[^ ]+)', line)
            if m:
                opts.update(m.group(1).split(','))
    return opts

def help_commands(text):
    cmds, on = [], False
    for line in text.splitlines():
        if re.match(r'^\S', line):
            on = line.startswith('Subcommands')
        elif on:
            m = re.match(r'^  (\S+)', line)
            if m:
                cmds.append(m.group(1))
    return cmds

# The manual and the completions as the build filled in the export's
# formats.
build = os.path.dirname(os.path.dirname(sys.argv[1]))
filled = f'{build}/man-src/flic.1.scd'
manual = open(filled if os.path.exists(filled) else f'{src}/docs/flic.1.scd').read()
sections = {}
for m in re.finditer(r'^## flic (\S+)\n(.*?)(?=^#)', manual + '\n#', re.M | re.S):
    sections[m.group(1)] = m.group(2)
common = re.search(r'^# COMMON OPTIONS\n(.*?)(?=^#)', manual, re.M | re.S).group(1)

def manual_options(text):
    return {o for line in text.splitlines() if line.startswith('*-')
            for o in re.findall(r'\*(--?[A-Za-z][-A-Za-z0-9]*)\*', line)}

completions = {name: open(f'{build}/completion/{name}').read()
               for name in ('flic.bash', '_flic', 'flic.fish')}

def command_part(name, text, c):
    """What a completion says of command c: bash's line in _flic_options, zsh's
    case branch, fish's lines under __fish_seen_subcommand_from c."""
    if name == 'flic.bash':
        m = re.search(r'^\s*' + c + r'\) echo "([^"]*)"', text, re.M)
    elif name == '_flic':
        m = re.search(r'^\s*' + c + r'\)\n(.*?);;', text, re.M | re.S)
    else:
        return '\n'.join(l for l in text.splitlines()
                         if re.search(r'__fish_seen_subcommand_from [^\']*\b' + c + r'\b', l))
    return m.group(1) if m else ''

def in_completion(name, part, opt):
    if name == 'flic.fish':  # -s y, -l overwrite
        flag = f'-s {opt[1:]}' if not opt.startswith('--') else f'-l {opt[2:]}'
        return re.search(re.escape(flag) + r'\b', part) is not None
    return re.search(r'(?<![-\w])' + re.escape(opt) + r'(?![-\w])', part) is not None

top = help_of()
commands = help_commands(top)
shared = help_options(top)  # -h, -q, -v, -V: every command's, in COMMON OPTIONS
print(f'ok: the tool has {len(commands)} commands: {", ".join(commands)}')
bad = 0
def miss(what):
    global bad
    bad += 1
    print('FAIL: ' + what)

for o in sorted(shared - manual_options(common)):
    miss(f'{o} (flic --help) is missing from COMMON OPTIONS in docs/flic.1.scd')
for c in commands:
    if c not in sections:
        miss(f'command {c} has no section "## flic {c}" in docs/flic.1.scd')
        continue
    opts = help_options(help_of(c)) - shared
    documented = manual_options(sections[c])
    for o in sorted(opts - documented):
        miss(f'flic {c} {o} (in --help) is missing from "## flic {c}" in docs/flic.1.scd')
    for o in sorted(documented - opts):
        miss(f'flic {c} {o} is in docs/flic.1.scd but not in flic {c} --help')
    for name, text in completions.items():
        part = command_part(name, text, c)
        if not part:
            miss(f'command {c} is missing from dist/completion/{name}.in')
            continue
        for o in sorted(opts):
            if not in_completion(name, part, o):
                miss(f'flic {c} {o} is missing from dist/completion/{name}.in')
# The values of --format (and bench's --export): what the tool takes, as
# its usage error for a wrong value lists them, against what each
# completion offers. The arguments let each command reach that check; it
# comes before any file is opened.
probe_args = {'info': ['x.flc'], 'export': ['x.flc', 'x.out'], 'encode': ['-o', 'x.flc', 'x.png'],
              'extract': ['-o', 'x', 'x.flc'], 'demo': ['x.flc'], 'bench': ['x.flc']}
scratch = tempfile.TemporaryDirectory()
def tool_kinds(c, opt):
    r = subprocess.run([tool, c, opt, 'bogus', *probe_args[c]], capture_output=True, text=True,
                       cwd=scratch.name)
    m = re.search(r"'bogus' is not one of (.*)", r.stderr)
    return set(m.group(1).split(', ')) if m else None

def completion_kinds(name, text, c, opt):
    if name == 'flic.bash':  # the command's line of _flic_kinds
        body = re.search(r'^_flic_kinds\(\) \{\n(.*?)^\}', text, re.M | re.S)
        m = body and re.search(r'^\s*' + c + r'\) echo "([^"]*)"', body.group(1), re.M)
    elif name == '_flic':  # '--format=[...]:kind:(png gif)'
        m = re.search(re.escape(opt) + r"[^\n]*?:kind:\(([^)]*)\)", command_part(name, text, c))
    else:  # -l format -x -a 'png gif'
        m = re.search(r"-l " + opt[2:] + r" -x -a '([^']*)'", command_part(name, text, c))
    return set(m.group(1).split()) if m else None

kinds_checked = 0
for c in commands:
    for opt in ('--format', '--export'):
        if opt not in help_options(help_of(c)):
            continue
        if c not in probe_args:
            miss(f'flic {c} {opt}: add its arguments to probe_args in tests/e2e_manual.sh')
            continue
        want = tool_kinds(c, opt)
        if want is None:
            miss(f'flic {c} {opt} bogus did not list the values it takes')
            continue
        kinds_checked += 1
        for name, text in completions.items():
            got = completion_kinds(name, text, c, opt)
            if got != want:
                miss(f'flic {c} {opt}: dist/completion/{name}.in offers {sorted(got or [])}, '
                     f'the tool takes {sorted(want)}')
print(f'ok: the values of {kinds_checked} --format and --export options looked for in the completions')

# What says in a few words what the tool does names every command and every
# kind of output of export: --help's first line, the manual's NAME and the
# first paragraph of its DESCRIPTION, and the Debian package's description.
output_names = {'png': 'PNG', 'gif': 'GIF', 'apng': 'animated PNG', 'webp': 'WebP',
                'webm': 'WebM', 'flc': 'FLC', 'fli': 'FLI'}
control = open(f'{src}/debian/control').read()
summaries = {
    'flic --help': top.splitlines()[0],
    'NAME in docs/flic.1.scd': re.search(r'^# NAME\n\n(.*)', manual, re.M).group(1),
    'DESCRIPTION in docs/flic.1.scd': re.search(r'^# DESCRIPTION\n\n(.*?)\n\n', manual, re.M | re.S).group(1),
    'debian/control (flic)': re.search(r'^Package: flic\n.*?^Description: (.*?)(?=\n\n|\Z)', control,
                                       re.M | re.S).group(1),
}
kinds = tool_kinds('export', '--format') or set()
for k in sorted(kinds - set(output_names)):
    miss(f'flic export --format {k}: give its name in output_names in tests/e2e_manual.sh')
for where, text in summaries.items():
    text = ' '.join(text.replace('*', '').split())
    for word in commands + [output_names[k] for k in sorted(kinds & set(output_names))]:
        if not re.search(r'(?<![\w-])' + re.escape(word) + r'(?![\w-])', text):
            miss(f'{where} does not name {word}')
print(f'ok: {len(summaries)} summaries looked at for {len(commands)} commands and {len(kinds)} outputs')
for c in sorted(set(sections) - set(commands)):
    miss(f'docs/flic.1.scd has a section for {c}, which flic --help does not list')

header = open(f'{src}/libflic/libflic.h').read()
calls = re.findall(r'FLIC_API[^;(]*?\b(flic_\w+)\s*\(', header)
page = open(f'{src}/docs/libflic.3.scd').read()
for f in calls:
    if not re.search(r'\b' + f + r'\(', page):
        miss(f'{f} (libflic.h) is missing from docs/libflic.3.scd')
print(f'ok: {len(calls)} calls of libflic.h looked for in libflic(3)')
print(f'checked: {bad} missing')
PY
)
echo "$out"
fails=$(grep -c '^FAIL: ' <<<"$out")
check "--help, docs/flic.1.scd and the completions agree; libflic(3) has every call ($fails misses)" \
    eval '[ "$fails" = 0 ] && grep -q "^checked: " <<<"$out"'
finish e2e_manual
