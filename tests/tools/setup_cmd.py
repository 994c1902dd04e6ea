#!/usr/bin/env python3
"""vesk setup on POSIX, with a home of its own and a vesk copied into a directory of its own:
the block it adds to the shell start files, what remove leaves, the refusals, and what dash,
bash and zsh then have on PATH. With --wine, the Windows build under wine in a prefix of its
own: the user's Path value in the registry.
    setup_cmd.py <vesk>
    setup_cmd.py --wine <vesk.exe>"""
import os
import shutil
import subprocess
import sys
import tempfile

WINE = sys.argv[1] == '--wine'
VESK = os.path.abspath(sys.argv[2 if WINE else 1])
failures = []


def fail(name, text):
    failures.append('%s: %s' % (name, text))


def quote(d):
    return "'" + d.replace("'", "'\\''") + "'"


def block(d):
    return ('# >>> vesk setup: %s >>>\n'
            'case ":${PATH}:" in *:%s:*) ;; *) PATH="${PATH:+${PATH}:}"%s; export PATH ;; esac\n'
            '# <<< vesk setup <<<\n') % (d, quote(d), quote(d))


def added(d):
    return ('Added %s to your PATH.\nThis terminal keeps its old PATH: open a new terminal and type\n'
            '  vesk --version\n') % d


def already(d):
    return ("%s is on your PATH already.\nA terminal opened before it was added doesn't see it: open a new one "
            'and type\n  vesk --version\n') % d


class Home:
    """A temporary home and a copy of vesk in a directory named `dir_name` beside it."""

    def __init__(self, dir_name='bin'):
        self.top = tempfile.mkdtemp()
        self.home = os.path.join(self.top, 'home')
        os.mkdir(self.home)
        self.dir = os.path.join(self.top, dir_name)
        os.mkdir(self.dir)
        self.vesk = os.path.join(self.dir, 'vesk')
        shutil.copy(VESK, self.vesk)
        self.dir = os.path.realpath(self.dir)

    def write(self, name, text):
        with open(os.path.join(self.home, name), 'w', newline='') as f:
            f.write(text)

    def read(self, name):
        path = os.path.join(self.home, name)
        if not os.path.exists(path):
            return None
        with open(path, newline='') as f:
            return f.read()

    def files(self):
        return {n: self.read(n) for n in ('.profile', '.bashrc', '.zshrc')}

    def setup(self, *args, home=None):
        env = dict(os.environ)
        if home is None:
            env['HOME'] = self.home
        elif home is False:
            env.pop('HOME', None)
        else:
            env['HOME'] = home
        return subprocess.run([self.vesk, 'setup'] + list(args), env=env, capture_output=True, text=True,
                              timeout=60, cwd=self.top)

    def done(self):
        shutil.rmtree(self.top)


def expect(name, got, out, err, rc):
    if (got.stdout, got.stderr, got.returncode) != (out, err, rc):
        fail(name, 'got %r %r %d' % (got.stdout, got.stderr, got.returncode))


def adding():
    h = Home()
    expect('add with no .profile', h.setup(), added(h.dir), '', 0)
    if h.files() != {'.profile': block(h.dir), '.bashrc': None, '.zshrc': None}:
        fail('add with no .profile', repr(h.files()))
    expect('add twice', h.setup(), already(h.dir), '', 0)
    if h.files() != {'.profile': block(h.dir), '.bashrc': None, '.zshrc': None}:
        fail('add twice', repr(h.files()))
    expect('remove', h.setup('--remove'), 'Removed %s from your PATH.\nNew terminals won\'t find vesk there.\n' % h.dir,
           '', 0)
    if h.files() != {'.profile': '', '.bashrc': None, '.zshrc': None}:
        fail('remove', repr(h.files()))
    expect('remove twice', h.setup('--remove'), '%s is not on your PATH: nothing to remove.\n' % h.dir, '', 0)
    h.done()

    h = Home()
    h.write('.profile', 'export A=1')
    h.write('.bashrc', 'alias l=ls\n')
    expect('add into two files', h.setup(), added(h.dir), '', 0)
    want = {'.profile': 'export A=1\n' + block(h.dir), '.bashrc': 'alias l=ls\n' + block(h.dir), '.zshrc': None}
    if h.files() != want:
        fail('add into two files', repr(h.files()))
    h.setup('--remove')
    if h.files() != {'.profile': 'export A=1\n', '.bashrc': 'alias l=ls\n', '.zshrc': None}:
        fail('remove from two files', repr(h.files()))
    h.done()

    # Add then remove gives back every byte of files that end in a line feed; another
    # directory's block stays.
    h = Home()
    other = block('/opt/other vesk')
    texts = {'.profile': '# mine\n' + other + 'export B=2\n', '.bashrc': '\n\n', '.zshrc': 'setopt x\r\n'}
    for n, t in texts.items():
        h.write(n, t)
    h.setup()
    h.setup('--remove')
    if h.files() != texts:
        fail('add then remove', repr(h.files()))
    h.done()


def refusals():
    h = Home()
    for home, name in ((False, 'HOME unset'), ('', 'HOME empty'), ('rel/home', 'HOME relative')):
        expect(name, h.setup(home=home), '', 'error: vesk setup: cannot tell where your home directory is\n', 1)
    h.write('.profile', 'x\n# >>> vesk setup: /somewhere >>>\ncase\n')
    h.write('.bashrc', 'y\n')
    expect('a block without its end', h.setup(), '',
           "error: vesk setup: %s has a 'vesk setup' block without its end line; left as it is\n"
           % os.path.join(h.home, '.profile'), 1)
    if h.files() != {'.profile': 'x\n# >>> vesk setup: /somewhere >>>\ncase\n', '.bashrc': 'y\n', '.zshrc': None}:
        fail('a block without its end', repr(h.files()))
    h.done()

    for name in ('a:b', 'a\nb'):
        h = Home(name)
        h.write('.bashrc', 'y\n')
        expect('a directory named %r' % name, h.setup(), '',
               "error: vesk setup: %s cannot be put on PATH (it holds ':' or a line break)\n" % h.dir, 1)
        if h.files() != {'.profile': None, '.bashrc': 'y\n', '.zshrc': None}:
            fail('a directory named %r' % name, repr(h.files()))
        h.done()

    # A ~/.profile that is a dangling link stays a link, to the file setup writes; when a later
    # start file cannot be written, that file goes again and the link stays.
    h = Home()
    os.mkdir(os.path.join(h.home, 'dots'))
    os.symlink('dots/profile', os.path.join(h.home, '.profile'))
    expect('a dangling .profile', h.setup(), added(h.dir), '', 0)
    if os.readlink(os.path.join(h.home, '.profile')) != 'dots/profile' or h.read('.profile') != block(h.dir):
        fail('a dangling .profile', 'link %r, text %r' % (os.path.islink(os.path.join(h.home, '.profile')),
                                                           h.read('.profile')))
    h.done()
    h = Home()
    os.mkdir(os.path.join(h.home, 'dots'))
    os.symlink('dots/profile', os.path.join(h.home, '.profile'))
    os.symlink('/proc/self/comm', os.path.join(h.home, '.bashrc'))
    expect('a dangling .profile, then a file that cannot be written', h.setup(), '',
           'error: vesk setup: cannot write %s\n' % os.path.join(h.home, '.bashrc'), 1)
    if os.readlink(os.path.join(h.home, '.profile')) != 'dots/profile' or os.listdir(os.path.join(h.home, 'dots')):
        fail('a dangling .profile, then a file that cannot be written', 'left %r' % os.listdir(os.path.join(h.home, 'dots')))
    h.done()

    # A start file that cannot be written: the files written before it get their text back.
    h = Home()
    h.write('.profile', 'p\n')
    h.write('.bashrc', 'b\n')
    os.symlink('/proc/self/comm', os.path.join(h.home, '.zshrc'))
    got = h.setup()
    expect('a file that cannot be written', got, '',
           'error: vesk setup: cannot write %s\n' % os.path.join(h.home, '.zshrc'), 1)
    if (h.read('.profile'), h.read('.bashrc')) != ('p\n', 'b\n'):
        fail('a file that cannot be written', repr(h.files()))
    h.done()


def shells():
    """What each shell has on PATH after sourcing the start files, in a directory whose name the
    shell must not run."""
    h = Home("my vesk's $(touch PWNED) dir")
    expect('add, odd directory', h.setup(), added(h.dir), '', 0)
    for n in ('.bashrc', '.zshrc'):
        h.write(n, h.read('.profile'))
    env = {'HOME': h.home, 'PATH': '/usr/bin:/bin', 'TERM': 'dumb'}
    runs = [('dash', ['sh', '-c', '. "$HOME/.profile"; . "$HOME/.profile"; printf %s "$PATH"'])]
    if shutil.which('bash'):
        runs.append(('bash', ['bash', '-ic', 'printf %s "$PATH"']))
    else:
        print('setup_cmd: bash is missing; skipped')
    if shutil.which('zsh'):
        runs.append(('zsh', ['zsh', '-ic', 'source "$HOME/.zshrc"; printf %s "$PATH"']))
    else:
        print('setup_cmd: zsh is missing; skipped')
    for name, argv in runs:
        got = subprocess.run(argv, env=env, capture_output=True, text=True, cwd=h.top, timeout=60,
                             stdin=subprocess.DEVNULL)
        entries = got.stdout.split(':')
        if entries.count(h.dir) != 1:
            fail(name, 'PATH %r holds the directory %d times' % (got.stdout, entries.count(h.dir)))
    h.setup('--remove')
    for name, argv in runs:
        got = subprocess.run(argv, env=env, capture_output=True, text=True, cwd=h.top, timeout=60,
                             stdin=subprocess.DEVNULL)
        if h.dir in got.stdout.split(':'):
            fail(name + ' after remove', 'PATH %r' % got.stdout)
    for base, dirs, files in os.walk(h.top):
        if 'PWNED' in files:
            fail('odd directory', 'a shell ran part of its name')
    h.done()


class Prefix:
    """A wine prefix of its own, made once, and a copy of vesk.exe in a directory of its own."""

    def __init__(self, dir_name='bin'):
        self.top = tempfile.mkdtemp()
        # A home of its own too: wine links the user's folders and menus there.
        home = os.path.join(self.top, 'home')
        os.mkdir(home)
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.top, 'prefix'), WINEDEBUG='-all',
                        WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d', HOME=home)
        self.env.pop('VESKDIR', None)
        # One server for the whole run keeps each start of wine quick. It starts only in a prefix
        # directory that exists; it and the services wineboot starts live on holding what they
        # were given as output, so they are given nothing to hold.
        os.mkdir(self.env['WINEPREFIX'])
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(['wineserver', '-p'], env=self.env, timeout=60, **quiet)
        subprocess.run(['wineboot', '-i'], env=self.env, timeout=300, **quiet)
        self.exe, self.dir = self.copy(dir_name)

    def copy(self, dir_name):
        """vesk.exe in a directory of the name, and that directory as Windows names it."""
        bin_dir = os.path.join(self.top, dir_name)
        os.mkdir(bin_dir)
        exe = os.path.join(bin_dir, 'vesk.exe')
        shutil.copy(VESK, exe)
        return exe, subprocess.run(['winepath', '-w', bin_dir], env=self.env, capture_output=True, text=True,
                                   timeout=60).stdout.strip()

    def reg(self, *args):
        return subprocess.run(['wine', 'reg'] + list(args), env=self.env, capture_output=True, text=True, timeout=60)

    def set_path(self, value, kind='REG_EXPAND_SZ'):
        # A wine that could not start on a loaded machine leaves the value as it was: it is set
        # again, so that a case starts from the Path it names.
        for _ in range(3):
            self.reg('add', 'HKCU\\Environment', '/v', 'Path', '/t', kind, '/d', value, '/f')
            if self.path() == (kind, value):
                return
        fail('setting Path to ' + value, repr(self.path()))

    def clear_path(self):
        self.reg('delete', 'HKCU\\Environment', '/v', 'Path', '/f')

    def path(self):
        """(type, value) of the user's Path, or None when it is missing."""
        got = self.reg('query', 'HKCU\\Environment', '/v', 'Path')
        for line in got.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0].lower() == 'path':
                return (parts[1], parts[2] if len(parts) > 2 else '')
        return None

    def setup(self, *args, exe=None, **extra):
        env = dict(self.env, **extra)
        got = subprocess.run(['wine', exe or self.exe, 'setup'] + list(args), env=env, capture_output=True, timeout=120)
        return subprocess.CompletedProcess(got.args, got.returncode, got.stdout.decode().replace('\r\n', '\n'),
                                           got.stderr.decode().replace('\r\n', '\n'))

    def done(self):
        subprocess.run(['wineserver', '-k'], env=self.env, capture_output=True)
        shutil.rmtree(self.top, ignore_errors=True)


def registry():
    p = Prefix()
    d = p.dir
    win_added = ('Added %s to your PATH.\nThis terminal keeps its old PATH: open a new terminal and type\n'
                 '  vesk --version\n') % d
    try:
        p.clear_path()
        expect('a missing Path', p.setup(), win_added, '', 0)
        if p.path() != ('REG_EXPAND_SZ', d):
            fail('a missing Path', repr(p.path()))
        expect('add twice', p.setup(), already(d), '', 0)
        if p.path() != ('REG_EXPAND_SZ', d):
            fail('add twice', repr(p.path()))
        # The same directory in other spellings counts as there and is removed; every other
        # entry stays in its order, the empty ones too.
        for name, spelling, extra in (('other case', d.upper(), {}), ('a trailing backslash', d + '\\', {}),
                                      ('a variable', '%VESKDIR%', {'VESKDIR': d})):
            p.set_path('C:\\a;;' + spelling + ';C:\\b;')
            expect(name + ' is there', p.setup(**extra), already(d), '', 0)
            expect(name + ' is removed', p.setup('--remove', **extra),
                   "Removed %s from your PATH.\nNew terminals won't find vesk there.\n" % d, '', 0)
            if p.path() != ('REG_EXPAND_SZ', 'C:\\a;;C:\\b;'):
                fail(name + ' is removed', repr(p.path()))
        p.set_path('C:\\x', 'REG_SZ')
        expect('REG_SZ stays', p.setup(), win_added, '', 0)
        if p.path() != ('REG_SZ', 'C:\\x;' + d):
            fail('REG_SZ stays', repr(p.path()))
        # The variables of other entries stay as they were written, and so does a final ';'.
        p.set_path('%SystemRoot%\\tools;C:\\y;')
        expect('REG_EXPAND_SZ stays', p.setup(), win_added, '', 0)
        if p.path() != ('REG_EXPAND_SZ', '%SystemRoot%\\tools;C:\\y;' + d + ';'):
            fail('REG_EXPAND_SZ stays', repr(p.path()))
        # A directory holding ';' would be two entries: refused, the Path as it was.
        exe, semi = p.copy('a;b')
        expect("a directory with ';'", p.setup(exe=exe), '',
               "error: vesk setup: %s cannot be put on PATH (it holds ';')\n" % semi, 1)
        if p.path() != ('REG_EXPAND_SZ', '%SystemRoot%\\tools;C:\\y;' + d + ';'):
            fail("a directory with ';'", repr(p.path()))
        p.clear_path()
        p.reg('add', 'HKCU\\Environment', '/v', 'Path', '/t', 'REG_DWORD', '/d', '7', '/f')
        expect('a Path that is no text', p.setup(), '',
               'error: vesk setup: your PATH (HKEY_CURRENT_USER\\Environment\\Path) is not text; left as it is\n', 1)
        if p.path() != ('REG_DWORD', '0x7'):
            fail('a Path that is no text', repr(p.path()))
    finally:
        p.done()


if WINE:
    if not shutil.which('wine'):
        print('setup_cmd: wine is missing; skipped')
        sys.exit(0)
    registry()
else:
    adding()
    refusals()
    shells()
for f in failures:
    print(f)
print('setup_cmd: %d failures' % len(failures))
sys.exit(1 if failures else 0)
