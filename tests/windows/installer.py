#!/usr/bin/env python3
"""The Windows installer and the portable zip under Wine, used as a Windows user would use them.

Run through installer.sh, which gives it a virtual display of its own:
installer.py <Tallyspot-<version>-setup.exe> <portable zip> <build folder> <work folder>

Each check runs in Wine prefixes of its own and compares what the prefix holds (the files of
drive C: and the registry) before and after, so that a file, shortcut or registry key left behind,
or written where it should not be, shows up by name:
- the silent install for the current user: files, Start menu shortcut and where it points,
  the entry of Settings > Apps, the program started from the shortcut's target; installing
  while it runs waits for it to be closed (or gives up with its exit code); installing again;
  the silent uninstall leaves nothing of its own;
- an upgrade from an older version that shipped a file this one does not: nothing of the old
  version stays, and the desktop shortcut that the old one made is kept;
- an install into a folder given with /D=, and one for all users (Wine runs everything with
  administrator rights, so the elevation prompt itself is not shown here);
- the portable zip, unpacked on a drive of its own as on a USB stick: the program runs from it
  and writes nothing into the prefix nor into its own folder.
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from journeys import send_close_request, visible_window, wait_for  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Tallyspot"
PUBLISHER = "The Tallyspot developers"
MAIN_WINDOW = r"^\[Empty\] - Tallyspot$"
EXIT_PROGRAM_RUNNING = 32  # the installer's exit code when the program was not closed in time
# Wine starts programs and windows slowly on a busy machine.
TIMEOUT = 120


def log(text):
    print(text, flush=True)


# ---- The registry as the prefix keeps it ----


def read_registry_file(path):
    """A Wine registry file as {key: {value name: value text}}; the times Wine keeps for each
    key are left out, they change whenever a key is opened for writing."""
    keys = {}
    current = None
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        # A long value goes on over lines that end with a backslash.
        while line.endswith("\\") and i + 1 < len(lines) and not line.startswith("["):
            i += 1
            line = line[:-1] + lines[i].lstrip()
        i += 1
        header = re.match(r"^\[(.*)\](?: \d+)?$", line)
        if header:
            current = keys.setdefault(header.group(1).replace("\\\\", "\\"), {})
        elif current is not None and line and not line.startswith(("#", ";")):
            name, _, value = line.partition("=")
            current[name] = value
    return keys


# ---- A Wine prefix ----


class Prefix:
    """A Wine prefix of its own, made on this display."""

    def __init__(self, path, home):
        self.path = path
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=path, WINEDEBUG="-all", HOME=home,
                        # Wine would mirror every shortcut into the Linux desktop's menus.
                        WINEDLLOVERRIDES="winemenubuilder.exe=d")
        for name in ("QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                     "XDG_CACHE_HOME", "XDG_DESKTOP_DIR"):
            self.env.pop(name, None)
        self.run("wineboot", "-i")
        self.settle()
        users = [u for u in os.listdir(self.unix("C:\\users")) if u.lower() != "public"]
        assert len(users) == 1, f"the prefix has users {users}"
        self.user = users[0]

    def run(self, *args, check=True, timeout=TIMEOUT, cwd=None):
        result = subprocess.run(args, env=self.env, cwd=cwd or os.path.dirname(self.path), timeout=timeout,
                                capture_output=True, text=True, errors="replace")
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(args)} ended with status {result.returncode}:\n"
                                 f"{result.stdout}{result.stderr}")
        return result

    def start(self, *args, cwd=None):
        return subprocess.Popen(args, env=self.env, cwd=cwd or os.path.dirname(self.path),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def settle(self):
        """Waits until every process of the prefix has ended and Wine has written the registry
        out: what the uninstaller's copy in the temporary folder does after the uninstaller
        returns is done then too."""
        self.run("wineserver", "-w", timeout=TIMEOUT)

    def kill(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)

    def unix(self, windows_path):
        """The Unix path of a path on drive C: (or another drive of the prefix), following
        Windows' case-insensitive names through the folders that exist."""
        drive, _, rest = windows_path.partition(":")
        base = os.path.realpath(os.path.join(self.path, "dosdevices", drive.lower() + ":"))
        for part in [p for p in rest.split("\\") if p]:
            if os.path.isdir(base):
                match = [e for e in os.listdir(base) if e.lower() == part.lower()]
                part = match[0] if match else part
            base = os.path.join(base, part)
        return base

    def profile(self, *parts):
        return "\\".join(["C:\\users", self.user, *parts])

    def snapshot(self):
        """The files and folders of drive C: with their contents' digests, and the registry."""
        self.settle()
        drive = os.path.join(self.path, "drive_c")
        files = {}
        for folder, dirs, names in os.walk(drive):
            dirs.sort()
            rel = os.path.relpath(folder, drive)
            files[rel.lower() + "/"] = None
            for name in names:
                full = os.path.join(folder, name)
                key = os.path.join(rel, name).lower()
                if os.path.islink(full) or not os.path.isfile(full):
                    files[key] = "special"
                else:
                    with open(full, "rb") as f:
                        files[key] = hashlib.sha256(f.read()).hexdigest()
        registry = {}
        for hive, name in (("HKCU", "user.reg"), ("HKLM", "system.reg")):
            for key, values in read_registry_file(os.path.join(self.path, name)).items():
                registry[f"{hive}\\{key}".lower()] = values
        return files, registry

    def reg_values(self, hive, key):
        """The values of one key as the running system sees it, or None without the key."""
        exported = os.path.join(os.path.dirname(self.path), "exported.reg")
        result = self.run("wine", "reg", "export", f"{hive}\\{key}", exported, "/y", check=False)
        if result.returncode != 0:
            return None
        with open(exported, "rb") as f:
            text = f.read().decode("utf-16")
        os.remove(exported)
        values = {}
        for line in text.replace("\\\r\n  ", "").splitlines():
            if line.startswith('"') or line.startswith("@="):
                name, _, value = line.partition("=")
                values[name] = parse_reg_value(value)
        return values


def parse_reg_value(text):
    if text.startswith("dword:"):
        return int(text[6:], 16)
    if text.startswith('"') and text.endswith('"'):
        return re.sub(r'\\(.)', r"\1", text[1:-1])
    return text


# What Wine changes in a prefix by itself, whatever the program does: its own caches and logs,
# the keys it rewrites at every start, and the drive letters and devices it finds on the machine.
CHURN_FILES = [
    r"windows/(temp|logs)/",
    r"windows/system32/(config|tasks)/",
    r"windows/syswow64/",
    r"windows/inf/.*\.pnf$",
    r"users/[^/]+/temp/\.?wine",
    r"programdata/microsoft/windows/(wer|caches)/",
]
CHURN_KEYS = [
    r"hkcu\\software\\wine\\",
    r"hklm\\software\\wine\\",
    r"hkcu\\volatile environment",
    r"hklm\\system\\currentcontrolset\\(enum|control\\(class|deviceclasses|video)|services)\\",
    r"hklm\\hardware\\",
    r"hklm\\software\\microsoft\\windows nt\\currentversion\\(fonts|perflib|print|networkcards)",
    r"hklm\\system\\mounteddevices",
    r"hkcu\\software\\microsoft\\windows\\currentversion\\explorer\\",
    r"hklm\\software\\microsoft\\rpc",
    r"hklm\\software\\microsoft\\cryptography",
]


def changes(before, after, allowed=()):
    """What differs between two snapshots, as lines, less Wine's churn and the allowed names."""
    ignored = [re.compile(p) for p in CHURN_FILES + CHURN_KEYS + list(allowed)]

    def shown(name):
        return not any(p.match(name) for p in ignored)

    lines = []
    files0, reg0 = before
    files1, reg1 = after
    for name in sorted(set(files0) | set(files1)):
        if not shown(name):
            continue
        if name not in files0:
            lines.append(f"file added: C:/{name}")
        elif name not in files1:
            lines.append(f"file removed: C:/{name}")
        elif files0[name] != files1[name]:
            lines.append(f"file changed: C:/{name}")
    for key in sorted(set(reg0) | set(reg1)):
        if not shown(key + "\\"):
            continue
        if key not in reg0:
            lines.append(f"registry key added: {key} {reg1[key]}")
        elif key not in reg1:
            lines.append(f"registry key removed: {key}")
        elif reg0[key] != reg1[key]:
            lines.append(f"registry values changed: {key}: {reg0[key]} -> {reg1[key]}")
    return lines


def check_no_changes(before, after, what, allowed=()):
    left = changes(before, after, allowed)
    assert not left, f"{what}:\n  " + "\n  ".join(left)


# ---- Shortcuts (MS-SHLLINK) ----


def read_shortcut(path):
    """The target, working folder and icon of a .lnk file, as its LinkInfo and string data
    hold them (Shell Link Binary File Format)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x4c\x00\x00\x00", f"{path} is not a shell link"
    flags = struct.unpack_from("<I", data, 0x14)[0]
    has_id_list, has_link_info, unicode = flags & 1, flags & 2, flags & 0x80
    offset = 0x4C
    if has_id_list:
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    target = None
    if has_link_info:
        size, header_size, info_flags, _, base_offset = struct.unpack_from("<5I", data, offset)
        suffix_offset = struct.unpack_from("<I", data, offset + 24)[0]
        if info_flags & 1:  # VolumeIDAndLocalBasePath
            if header_size >= 0x24:  # the Unicode forms are there too
                base_offset, suffix_offset = struct.unpack_from("<2I", data, offset + 28)
                target = _utf16z(data, offset + base_offset) + _utf16z(data, offset + suffix_offset)
            else:
                target = _ansiz(data, offset + base_offset) + _ansiz(data, offset + suffix_offset)
        offset += size
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative path"), (0x10, "working folder"),
                      (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, offset)[0]
            offset += 2
            width = 2 if unicode else 1
            raw = data[offset:offset + count * width]
            # Wine counts the terminating NUL, which Windows leaves out.
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            offset += count * width
    return target, strings


def _utf16z(data, offset):
    end = offset
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[offset:end].decode("utf-16-le")


def _ansiz(data, offset):
    return data[offset:data.index(b"\0", offset)].decode("latin-1")


# ---- Icons ----


def icon_images(ico_path):
    """The pictures of an .ico file, as the bytes of each."""
    with open(ico_path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<H", data, 4)[0]
    images = []
    for i in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * i + 8)
        images.append(data[offset:offset + size])
    return images


def check_carries_icon(exe, ico_path):
    """The program's icon is the one Windows shows for the file and in its window: each of its
    pictures is among the file's resources, which are stored as they are."""
    with open(exe, "rb") as f:
        data = f.read()
    for image in icon_images(ico_path):
        assert image in data, f"{exe} lacks a picture of {ico_path} ({len(image)} bytes)"


# ---- The program ----


def run_program(prefix, exe, cwd):
    """Starts the program as the shortcut does, waits for its main window, and closes it with
    the window's close box; it must end with status 0."""
    process = prefix.start("wine", exe, cwd=cwd)
    try:
        def started():
            status = process.poll()
            assert status is None, f"{exe} ended at start with status {status}"
            return visible_window(MAIN_WINDOW)
        window = wait_for(f"the window of {exe}", started, timeout=TIMEOUT)
        return process, window
    except BaseException:
        process.kill()
        process.wait()
        raise


def close_program(process, window):
    send_close_request(window)
    try:
        status = process.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise AssertionError("the program did not end after its window was closed")
    assert status == 0, f"the program ended with status {status}"


# ---- The installer ----


class Installed:
    """What one install of one mode should have put in place."""

    def __init__(self, prefix, mode, folder, icon):
        self.prefix = prefix
        self.icon = icon
        self.mode = mode
        self.folder = folder
        self.hive = "HKLM" if mode == "all" else "HKCU"
        if mode == "all":
            self.start_menu = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"
            self.desktop = r"C:\users\Public\Desktop"
        else:
            self.start_menu = prefix.profile(r"AppData\Roaming\Microsoft\Windows\Start Menu\Programs")
            self.desktop = prefix.profile("Desktop")

    def path(self, *parts):
        return "\\".join([self.folder, *parts])

    def check(self, stage, version, desktop_shortcut=False):
        """The files, shortcuts and registry entry of an install of the stage folder."""
        prefix = self.prefix
        shipped = sorted(os.path.relpath(os.path.join(d, n), stage)
                         for d, _, names in os.walk(stage) for n in names)
        installed_root = prefix.unix(self.folder)
        installed = sorted(os.path.relpath(os.path.join(d, n), installed_root)
                           for d, _, names in os.walk(installed_root) for n in names)
        assert installed == sorted(shipped + ["Uninstall.exe"]), (
            f"{self.folder} holds {installed}, expected the {len(shipped)} shipped files and "
            "Uninstall.exe")
        for name in shipped:
            with open(os.path.join(stage, name), "rb") as a, \
                    open(os.path.join(installed_root, name), "rb") as b:
                assert a.read() == b.read(), f"{name} was installed with other contents"
        check_carries_icon(os.path.join(installed_root, "Uninstall.exe"), self.icon)

        exe = self.path("Tallyspot.exe")
        for folder, wanted in ((self.start_menu, True), (self.desktop, desktop_shortcut)):
            lnk = prefix.unix(folder + "\\Tallyspot.lnk")
            if not wanted:
                assert not os.path.exists(lnk), f"{lnk}: a shortcut that was not asked for"
                continue
            assert os.path.isfile(lnk), f"no shortcut {folder}\\Tallyspot.lnk"
            target, strings = read_shortcut(lnk)
            assert target and target.lower() == exe.lower(), (
                f"{folder}\\Tallyspot.lnk points at {target!r}, not at {exe}")
            assert strings.get("working folder", "").lower() == self.folder.lower(), (
                f"{folder}\\Tallyspot.lnk starts the program in {strings.get('working folder')}")
            assert strings.get("icon", "").lower() == exe.lower(), (
                f"{folder}\\Tallyspot.lnk takes its icon from {strings.get('icon')!r}")

        values = prefix.reg_values(self.hive, UNINSTALL_KEY)
        assert values is not None, f"no {self.hive}\\{UNINSTALL_KEY}"
        size_kib = sum((os.path.getsize(os.path.join(installed_root, n)) + 1023) // 1024
                       for n in installed)
        uninstaller = self.path("Uninstall.exe")
        expected = {
            '"DisplayName"': "Tallyspot",
            '"DisplayVersion"': version,
            '"Publisher"': PUBLISHER,
            '"DisplayIcon"': exe + ",0",
            '"InstallLocation"': self.folder,
            '"UninstallString"': f'"{uninstaller}"',
            '"QuietUninstallString"': f'"{uninstaller}" /S',
            '"NoModify"': 1,
            '"NoRepair"': 1,
        }
        for name, value in expected.items():
            got = values.get(name)
            same = got.lower() == value.lower() if isinstance(value, str) and got else got == value
            assert same, f"{self.hive}\\{UNINSTALL_KEY} {name} is {got!r}, expected {value!r}"
        estimated = values.get('"EstimatedSize"')
        # Whole KiB per file, the uninstaller counted as written: a few KiB either way.
        assert isinstance(estimated, int) and abs(estimated - size_kib) <= len(installed), (
            f"EstimatedSize is {estimated!r} KiB, the files take {size_kib} KiB")
        other = "HKCU" if self.hive == "HKLM" else "HKLM"
        assert prefix.reg_values(other, UNINSTALL_KEY) is None, (
            f"an install for {self.mode} also wrote {other}\\{UNINSTALL_KEY}")

    def uninstall(self):
        """The silent uninstall as Settings > Apps runs it: the uninstaller hands over to a copy
        of itself in the temporary folder and returns; settle() waits for that copy. The copy
        has Windows delete it at the next restart, which wineboot -r stands for."""
        values = self.prefix.reg_values(self.hive, UNINSTALL_KEY)
        command = values['"QuietUninstallString"']
        match = re.fullmatch(r'"([^"]+)" /S', command)
        assert match, f"QuietUninstallString is {command!r}"
        self.prefix.run("wine", match.group(1), "/S")
        self.prefix.settle()
        self.prefix.run("wineboot", "-r")
        self.prefix.settle()


def windows_path(path):
    """How Windows programs in the prefix name a file of the Unix side: drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def install(prefix, setup, *options, expect=0):
    """Runs the installer silently from a batch file, as an administrator's roll-out script
    does: /D= takes the rest of the line unquoted, spaces included, which a command line put
    together from separate arguments would quote."""
    script = os.path.join(os.path.dirname(prefix.path), "install.bat")
    with open(script, "w", newline="\r\n") as f:
        f.write(f'@"{windows_path(setup)}" /S {" ".join(options)}\n@exit /b %ERRORLEVEL%\n')
    result = prefix.run("wine", "cmd", "/c", windows_path(script), check=False)
    assert result.returncode == expect, (
        f"{os.path.basename(setup)} /S {' '.join(options)} ended with status "
        f"{result.returncode}, expected {expect}")


# What the uninstaller may leave, as Windows itself keeps it: the empty per-user programs folder
# and per-user list of installed programs, which the first per-user install creates when they
# are missing and other programs share.
SHARED_CONTAINERS = [
    r"users/[^/]+/appdata/local/programs/$",
    r"hkcu\\software\\microsoft\\windows\\currentversion\\uninstall\\$",
]


def current_user_journey(prefix, release):
    setup, stage, version = release.setup, release.stage, release.version
    before = prefix.snapshot()
    install(prefix, setup)
    folder = prefix.profile(r"AppData\Local\Programs\Tallyspot")
    installed = Installed(prefix, "current", folder, release.icon)
    installed.check(stage, version)
    log("per-user install: files, Start menu shortcut and Settings > Apps entry checked")

    # The program, as the Start menu shortcut starts it.
    target, strings = read_shortcut(prefix.unix(installed.start_menu + "\\Tallyspot.lnk"))
    process, window = run_program(prefix, target, prefix.unix(strings["working folder"]))
    exe = prefix.unix(target)
    with open(exe, "rb") as f:
        program = f.read()
    try:
        # While it runs, a silent install gives up after the time it was given, with its exit
        # code, and without touching the install.
        install(prefix, setup, "/WAIT=1", expect=EXIT_PROGRAM_RUNNING)
        installed.check(stage, version)
        # Given time, it waits until the program is closed, then installs.
        waiting = prefix.start("wine", setup, "/S", "/WAIT=600")
        time.sleep(5)
        assert waiting.poll() is None, (
            f"the installer ended with status {waiting.poll()} while the program was running")
    except BaseException:
        process.kill()
        raise
    close_program(process, window)
    status = waiting.wait(timeout=TIMEOUT)
    assert status == 0, f"the installer that waited ended with status {status}"
    installed.check(stage, version)
    with open(exe, "rb") as f:
        assert f.read() == program
    log("per-user install: waits while the program runs, then installs again over it")

    # Started again from the reinstalled files.
    close_program(*run_program(prefix, target, prefix.unix(strings["working folder"])))

    # A file of the user's in the install folder stays, and with it the folder.
    saved = prefix.unix(installed.path("my count.bmp"))
    with open(saved, "wb") as f:
        f.write(b"BM user data")
    installed.uninstall()
    with open(saved, "rb") as f:
        assert f.read() == b"BM user data", "the uninstaller changed a file of the user's"
    os.remove(saved)
    os.rmdir(prefix.unix(folder))
    check_no_changes(before, prefix.snapshot(), "left after the per-user uninstall",
                     SHARED_CONTAINERS)
    log("per-user uninstall: nothing of its own left, a file of the user's kept")


def older_setup(work, release):
    """An installer of version 0.9 whose program folder holds one more file than this
    version's, made with this build's script from a copy of the stage."""
    out = os.path.join(work, "older")
    older_build = os.path.join(work, "older-build")
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(older_build, ignore_errors=True)
    shutil.copytree(release.stage, os.path.join(out, "stage", "Tallyspot"))
    os.makedirs(os.path.join(out, "stage", "Tallyspot", "formats"))
    with open(os.path.join(out, "stage", "Tallyspot", "formats", "retired.dll"), "wb") as f:
        f.write(b"a plugin that the newer version no longer ships")
    os.makedirs(os.path.join(older_build, "icons"))
    shutil.copy(release.icon, os.path.join(older_build, "icons"))
    with open(os.path.join(older_build, "CMakeCache.txt"), "w") as f:
        f.write("CMAKE_PROJECT_VERSION:STATIC=0.9\n")
    subprocess.run([os.path.join(ROOT, "scripts", "build-windows-installer"), older_build, out],
                   check=True, capture_output=True)
    return os.path.join(out, "Tallyspot-0.9-setup.exe"), os.path.join(out, "stage", "Tallyspot")


def upgrade_journey(prefix, release, work):
    setup, stage, version = release.setup, release.stage, release.version
    old_setup, old_stage = older_setup(work, release)
    before = prefix.snapshot()
    install(prefix, old_setup, "/DesktopShortcut")
    installed = Installed(prefix, "current", prefix.profile(r"AppData\Local\Programs\Tallyspot"),
                          release.icon)
    installed.check(old_stage, "0.9", desktop_shortcut=True)
    install(prefix, setup)
    # The old version's own file is gone, and its desktop shortcut is kept.
    installed.check(stage, version, desktop_shortcut=True)
    log("upgrade: a file of the older version removed, its desktop shortcut kept")
    installed.uninstall()
    check_no_changes(before, prefix.snapshot(), "left after the upgraded install was removed",
                     SHARED_CONTAINERS)
    log("upgrade: the uninstall leaves nothing of either version")


def chosen_folder_journey(prefix, release):
    setup, stage, version = release.setup, release.stage, release.version
    before = prefix.snapshot()
    folder = prefix.profile("Counting tools", "Tally Spot")
    os.makedirs(prefix.unix(prefix.profile("Counting tools")))
    before_with_parent = prefix.snapshot()
    # /D= comes last and unquoted, as NSIS reads it.
    install(prefix, setup, "/DesktopShortcut", "/D=" + folder)
    installed = Installed(prefix, "current", folder, release.icon)
    installed.check(stage, version, desktop_shortcut=True)
    installed.uninstall()
    check_no_changes(before_with_parent, prefix.snapshot(),
                     "left after the uninstall from a chosen folder", SHARED_CONTAINERS)
    os.rmdir(prefix.unix(prefix.profile("Counting tools")))
    check_no_changes(before, prefix.snapshot(), "left after the uninstall from a chosen folder",
                     SHARED_CONTAINERS)
    log("install with /D= and a desktop shortcut: in place, and removed")


def all_users_journey(prefix, release):
    setup, stage, version = release.setup, release.stage, release.version
    before = prefix.snapshot()
    install(prefix, setup, "/AllUsers")
    folder = r"C:\Program Files\Tallyspot"
    installed = Installed(prefix, "all", folder, release.icon)
    installed.check(stage, version)
    log("all-users install: files, Start menu shortcut and Settings > Apps entry checked")
    target, strings = read_shortcut(prefix.unix(installed.start_menu + "\\Tallyspot.lnk"))
    close_program(*run_program(prefix, target, prefix.unix(strings["working folder"])))
    install(prefix, setup, "/AllUsers")
    installed.check(stage, version)
    installed.uninstall()
    check_no_changes(before, prefix.snapshot(), "left after the all-users uninstall",
                     SHARED_CONTAINERS)
    log("all-users install: started, installed again and removed without a trace")


def portable_journey(prefix, release, work):
    zip_path, stage = release.zip, release.stage
    """The zip unpacked on a drive of its own, as a USB stick is: the program runs from there,
    and neither the prefix nor the program's folder changes."""
    stick = os.path.join(work, "stick")
    shutil.rmtree(stick, ignore_errors=True)
    os.makedirs(stick)
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(stick)
    folder = os.path.join(stick, "Tallyspot")
    shipped = sorted(os.path.relpath(os.path.join(d, n), stage)
                     for d, _, names in os.walk(stage) for n in names)
    unpacked = sorted(os.path.relpath(os.path.join(d, n), folder)
                      for d, _, names in os.walk(folder) for n in names)
    assert unpacked == shipped, f"the zip holds {unpacked}, the stage {shipped}"

    def folder_state():
        state = {}
        for d, _, names in os.walk(folder):
            state[os.path.relpath(d, folder) + "/"] = None
            for n in names:
                with open(os.path.join(d, n), "rb") as f:
                    state[os.path.relpath(os.path.join(d, n), folder)] = f.read()
        return state

    os.symlink(stick, os.path.join(prefix.path, "dosdevices", "e:"))
    try:
        folder_before = folder_state()
        before = prefix.snapshot()
        close_program(*run_program(prefix, r"E:\Tallyspot\Tallyspot.exe", folder))
        check_no_changes(before, prefix.snapshot(), "written by the program run from the zip")
        assert folder_state() == folder_before, "the program changed its own folder"
    finally:
        os.remove(os.path.join(prefix.path, "dosdevices", "e:"))
    log("portable zip: runs from drive E: and writes nothing outside it, nor in it")


class Release:
    """What make windows-installer made: the installer, the zip, and the files of both."""

    def __init__(self, setup, zip_path, build):
        self.setup = setup
        self.zip = zip_path
        match = re.fullmatch(r"Tallyspot-(.+)-setup\.exe", os.path.basename(setup))
        assert match, f"{setup} is not named Tallyspot-<version>-setup.exe"
        self.version = match.group(1)
        self.stage = os.path.join(os.path.dirname(setup), "stage", "Tallyspot")
        self.icon = os.path.join(build, "icons", "Tallyspot.ico")


def main():
    setup, zip_path, build, work = (os.path.abspath(a) for a in sys.argv[1:5])
    release = Release(setup, zip_path, build)
    # The installer's window and file show the program's icon.
    check_carries_icon(setup, release.icon)
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    started = time.monotonic()
    prefixes = []
    try:
        portable = Prefix(os.path.join(work, "portable"), home)
        prefixes.append(portable)
        portable_journey(portable, release, work)

        prefix = Prefix(os.path.join(work, "installer"), home)
        prefixes.append(prefix)
        current_user_journey(prefix, release)
        upgrade_journey(prefix, release, work)
        chosen_folder_journey(prefix, release)
        all_users_journey(prefix, release)
    finally:
        for p in prefixes:
            p.kill()
    log(f"installer tests: passed in {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main()
