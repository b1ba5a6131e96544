#!/usr/bin/env python3
"""A virtual kiosk PC: the Debian package booted for real.

A Debian 12 guest is built from Debian's own packages (mmdebstrap; cached by its package list),
the package from the build folder installed into it, and booted under QEMU with systemd as PID 1,
a DRM display (virtio-gpu), a USB tablet, COM1 on the second serial port (the first is the
console) wired to the host, and an agent on a virtio port that runs the test's commands as root.
Everything is checked from outside the kiosk: its trace, its unit, the journal, the screen.

  vm-test.py BUILD_FOLDER [--plant 'Key=value'] [--kernel-append 'word ...'] [--keep]

--plant adds a line to the kiosk unit's [Service] section (a drop-in), to see the test fail.
--kernel-append adds words to the guest kernel's command line (video=, drm.edid_firmware=, ...).
Exit status 77: QEMU cannot run here (not root, or a tool missing).
"""

import argparse
import base64
import fcntl
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import struct
import time
import json
import zlib

SUITE = 'bookworm'
MIRRORS = [
    'deb http://deb.debian.org/debian bookworm main',
    'deb http://deb.debian.org/debian bookworm-updates main',
    'deb http://deb.debian.org/debian-security bookworm-security main',
]
# A bootable system with a seat: the kernel, systemd as PID 1, udev, the system bus.
BASE_PACKAGES = ['linux-image-amd64', 'systemd', 'systemd-sysv', 'udev', 'dbus', 'kmod',
                 'libpam-systemd', 'libsystemd0', 'debconf']
CACHE = os.path.join(os.environ.get('XDG_CACHE_HOME', os.path.expanduser('~/.cache')),
                     'orivance-kiosk', 'vm')
TRACE = '/var/lib/orivance-kiosk/trace.jsonl'
RECEIPTS = '/var/lib/orivance-kiosk/receipts'
UNIT = 'orivance-kiosk.service'

started = time.monotonic()


def log(text):
    print(f'[{time.monotonic() - started:6.1f}s] {text}', flush=True)


def skip(text):
    print(f'SKIPPED: {text}', flush=True)
    sys.exit(77)


class Failure(Exception):
    pass


def run(*command, **options):
    return subprocess.run(command, check=True, **options)


def package_list(deb):
    """The guest's packages: the base system and the .deb's dependencies (first alternatives)."""
    depends = subprocess.run(['dpkg-deb', '-f', deb, 'Depends'], check=True,
                             capture_output=True, text=True).stdout
    names = {re.split(r'[\s(]', alternative.split('|')[0].strip())[0]
             for alternative in depends.split(',') if alternative.strip()}
    return sorted(set(BASE_PACKAGES) | names)


def guest_tree(packages):
    """The guest's root file system for these packages, built once and kept."""
    key = hashlib.sha256('\n'.join(MIRRORS + packages).encode()).hexdigest()[:16]
    tree = os.path.join(CACHE, key)
    os.makedirs(CACHE, exist_ok=True)
    with open(os.path.join(CACHE, 'lock'), 'w') as lock:
        # Another run building the same tree: wait for it rather than build it twice.
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(tree, '.complete')):
            log(f'guest tree {key} from the cache')
            return tree
        for old in os.listdir(CACHE):
            if old not in ('lock', key):
                shutil.rmtree(os.path.join(CACHE, old), ignore_errors=True)
        partial = tree + '.partial'
        shutil.rmtree(partial, ignore_errors=True)
        log(f'building guest tree {key} with mmdebstrap ({len(packages)} packages asked for)')
        begun = time.monotonic()
        run('mmdebstrap', '--quiet', '--mode=root', '--variant=minbase',
            '--include=' + ','.join(packages),
            # Documentation and translations are not needed to boot; keep the image small.
            '--dpkgopt=path-exclude=/usr/share/man/*',
            '--dpkgopt=path-exclude=/usr/share/locale/*',
            '--dpkgopt=path-exclude=/usr/share/doc/*',
            '--dpkgopt=path-include=/usr/share/doc/*/copyright',
            '--customize-hook=echo kiosk-vm >"$1/etc/hostname"',
            '--customize-hook=echo "/dev/vda / ext4 rw,errors=remount-ro 0 1" >"$1/etc/fstab"',
            '--customize-hook=passwd --root "$1" --delete root',
            SUITE, partial, *MIRRORS)
        open(os.path.join(partial, '.complete'), 'w').close()
        os.rename(partial, tree)
        log(f'guest tree built in {time.monotonic() - begun:.0f} s')
        return tree


AGENT = r'''#!/bin/sh
# The test's hands in the guest: one line in (id, base64 command), one line out (id, status,
# base64 output).
exec 3<>/dev/virtio-ports/agent
while IFS=' ' read -r id command <&3; do
    output=$(printf %s "$command" | base64 -d | sh 2>&1)
    status=$?
    printf '%s %s %s\n' "$id" "$status" "$(printf %s "$output" | base64 -w0)" >&3
done
'''

AGENT_UNIT = '''[Unit]
Description=Test agent
DefaultDependencies=no
After=systemd-udevd.service
[Service]
ExecStart=/usr/local/sbin/vm-agent
Restart=always
RestartSec=1
[Install]
WantedBy=sysinit.target
'''

STAFF_CODE = '2468'
KIOSK_DROPIN = f'''[staff]
code={STAFF_CODE}
[printer]
output=pdf:{RECEIPTS}
[diagnostics]
trace={TRACE}
'''


# The broker as the guest sees it: QEMU forwards this address to the host's test broker.
GUEST_BROKER = 'mqtt://10.0.2.100:1883'
KIOSK_ID = 'vm-kiosk'
# An integrator's answers to the package's questions, given up front.
PRESEED = f'''orivance-kiosk orivance-kiosk/broker string {GUEST_BROKER}
orivance-kiosk orivance-kiosk/id string {KIOSK_ID}
orivance-kiosk orivance-kiosk/shop_host string shop.vm.example
'''
NETWORK = '''[Match]
Name=en*
[Network]
Address=10.0.2.15/24
'''


def prepare_image(tree, deb, work, plant):
    """A copy of the cached tree with the package installed, as an ext4 image."""
    root = os.path.join(work, 'root')
    begun = time.monotonic()
    run('cp', '-a', '--reflink=auto', tree, root)
    shutil.copy(deb, os.path.join(root, 'tmp', 'kiosk.deb'))
    chroot_env = {'PATH': '/usr/sbin:/usr/bin:/sbin:/bin', 'DEBIAN_FRONTEND': 'noninteractive'}
    subprocess.run(['chroot', root, 'debconf-set-selections'], input=PRESEED, text=True,
                   check=True, env=chroot_env)
    run('chroot', root, 'dpkg', '-i', '/tmp/kiosk.deb', stdout=subprocess.DEVNULL,
        env=chroot_env)
    os.remove(os.path.join(root, 'tmp', 'kiosk.deb'))
    log(f'package installed into the guest in {time.monotonic() - begun:.0f} s')

    def write(path, text, mode=0o644):
        full = os.path.join(root, path.lstrip('/'))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as file:
            file.write(text)
        os.chmod(full, mode)

    write('/etc/systemd/network/50-vm.network', NETWORK)
    run('chroot', root, 'systemctl', 'enable', '--quiet', 'systemd-networkd.service',
        env=chroot_env)
    write('/usr/local/sbin/vm-agent', AGENT, 0o755)
    write('/etc/systemd/system/vm-agent.service', AGENT_UNIT)
    os.symlink('/etc/systemd/system/vm-agent.service',
               os.path.join(root, 'etc/systemd/system/sysinit.target.wants/vm-agent.service'))
    # The site's settings the checks read: receipts as files, the trace.
    write('/etc/orivance-kiosk/kiosk.conf.d/50-vm-test.conf', KIOSK_DROPIN)
    if plant:
        write('/etc/systemd/system/orivance-kiosk.service.d/planted.conf',
              f'[Service]\n{plant}\n')
        log(f'planted in the kiosk unit: {plant}')

    kernel = os.path.join(work, 'vmlinuz')
    initrd = os.path.join(work, 'initrd.img')
    shutil.copy(os.path.join(root, 'vmlinuz'), kernel)
    shutil.copy(os.path.join(root, 'initrd.img'), initrd)

    image = os.path.join(work, 'root.ext4')
    size = int(subprocess.run(['du', '-sm', root], check=True, capture_output=True,
                              text=True).stdout.split()[0])
    with open(image, 'wb') as file:
        file.truncate((size * 13 // 10 + 512) << 20)
    begun = time.monotonic()
    run('mkfs.ext4', '-q', '-F', '-L', 'root', '-d', root, image)
    log(f'image of {size} MiB made in {time.monotonic() - begun:.0f} s')
    # (the copied tree goes with the work folder at the end, not in the way of the boot)
    return kernel, initrd, image


def kvm_is_fast(kernel, leftovers):
    """Whether KVM boots a kernel to its first panic quickly; a nested one may not at all."""
    if not os.access('/dev/kvm', os.R_OK | os.W_OK):
        return False
    begun = time.monotonic()
    probe = subprocess.Popen(['qemu-system-x86_64', '-accel', 'kvm', '-m', '256', '-nographic',
                              '-no-reboot', '-kernel', kernel, '-append', 'console=ttyS0 panic=-1'],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        probe.wait(timeout=10)
    except subprocess.TimeoutExpired:
        # A virtual CPU stuck in a slow KVM may take long to die: not waited for here.
        probe.kill()
        leftovers.append(probe)
        return False
    return time.monotonic() - begun < 5


class Qmp:
    """QEMU's machine protocol: screen dumps and the tablet."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX)
        self.socket.connect(path)
        self.file = self.socket.makefile('rw')
        self.file.readline()
        self.call('qmp_capabilities')

    def call(self, command, **arguments):
        self.file.write(json.dumps({'execute': command, 'arguments': arguments}) + '\n')
        self.file.flush()
        while True:
            answer = json.loads(self.file.readline())
            if 'return' in answer:
                return answer['return']
            if 'error' in answer:
                raise Failure(f'QMP {command}: {answer["error"]}')

    def touch(self, x, y, down):
        """A tablet event at (x, y), fractions of the screen."""
        events = [{'type': 'abs', 'data': {'axis': 'x', 'value': int(x * 32767)}},
                  {'type': 'abs', 'data': {'axis': 'y', 'value': int(y * 32767)}}]
        events.append({'type': 'btn', 'data': {'down': down, 'button': 'left'}})
        self.call('input-send-event', events=events)


class Agent:
    """Runs shell commands in the guest as root through the virtio port."""

    def __init__(self, path):
        self.path = path
        self.socket = None
        self.next_id = 0

    def connect(self, deadline):
        while time.monotonic() < deadline:
            try:
                self.socket = socket.socket(socket.AF_UNIX)
                self.socket.connect(self.path)
                self.file = self.socket.makefile('rw')
                return
            except OSError:
                time.sleep(0.2)
        raise Failure('the agent socket did not appear')

    def run(self, command, timeout=60):
        """(status, output) of command; raises Failure when no answer comes within timeout."""
        self.next_id += 1
        ident = str(self.next_id)
        self.socket.settimeout(timeout)
        self.file.write(f'{ident} {base64.b64encode(command.encode()).decode()}\n')
        self.file.flush()
        try:
            while True:
                line = self.file.readline()
                if not line:
                    raise Failure('the agent closed its port')
                parts = line.split(' ')
                if parts[0] == ident:
                    output = base64.b64decode(parts[2].strip()).decode(errors='replace')
                    return int(parts[1]), output
        except socket.timeout:
            raise Failure(f'no answer from the guest to: {command}')

    def out(self, command, timeout=60):
        return self.run(command, timeout)[1]


def wait_until(what, deadline, probe, every=1.0):
    """Calls probe() until it returns something true; its value. Fails at deadline."""
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f'timed out waiting for {what}')
        time.sleep(every)


def read_ppm(path):
    with open(path, 'rb') as file:
        data = file.read()
    header = data.split(b'\n', 3)
    width, height = map(int, header[1].split())
    return width, height, header[3]


def write_png(screen, path):
    """The screen dump as a PNG file, for a look."""
    width, height, pixels = screen
    rows = b''.join(b'\0' + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

    with open(path, 'wb') as file:
        file.write(b'\x89PNG\r\n\x1a\n' +
                   chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
                   chunk(b'IDAT', zlib.compress(rows, 6)) + chunk(b'IEND', b''))


def pixel(screen, x, y):
    width, _, pixels = screen
    i = (y * width + x) * 3
    return tuple(pixels[i:i + 3])


def shows_town(screen):
    """The town's sky across the top and its road across the bottom, edge to edge."""
    width, height, _ = screen
    for x in (2, width // 2, width - 3):
        r, g, b = pixel(screen, x, 3)
        if not (b > 180 and b > r):
            return False
        r, g, b = pixel(screen, x, height - 20)
        if not (40 < r < 110 and abs(r - b) < 30):
            return False
    return True


def shows_keypad(screen):
    """The town's staff keypad, dark blue-grey, in the bottom right corner."""
    width, height, _ = screen
    r, g, b = pixel(screen, width - 12 - height // 50, height - 12 - height // 50)
    return r < 45 and g < 55 and 35 < b < 70 and b > r


def shows_text(screen):
    """A text console (a login): light pixels on a dark screen."""
    width, height, pixels = screen
    light = sum(1 for i in range(0, len(pixels) - 2, 3 * 97) if pixels[i] > 128)
    return 0 < light < len(pixels) // (3 * 97) // 4


def shows_nothing(screen):
    """A dark screen: no more than a few lit pixels (QEMU may write that the output is off)."""
    _, _, pixels = screen
    samples = range(0, len(pixels) - 2, 3 * 31)
    lit = sum(1 for i in samples if max(pixels[i:i + 3]) > 24)
    return lit * 50 < len(samples)


def wait_for_login(kiosk, agent, shot):
    """Waits for the getty on tty1 and its login on the screen, and keeps the screendump."""
    wait_until(f'a login on tty1 ({shot})', kiosk.deadline(2),
               lambda: agent.out('systemctl is-active getty@tty1.service').strip() == 'active')
    wait_until(f'the login on the screen ({shot})', kiosk.deadline(2),
               lambda: shows_text(kiosk.screen()))
    kiosk.screen(shot)


class Kiosk:
    def __init__(self, work, qmp, agent, shots, boot_seconds):
        self.work = work
        self.qmp = qmp
        self.agent = agent
        self.shots = shots
        self.boot = boot_seconds
        self.dumps = 0

    def deadline(self, factor, at_least=60):
        """A deadline scaled by how long this machine took to boot the guest."""
        return time.monotonic() + max(at_least, factor * self.boot)

    def screen(self, name=None):
        self.dumps += 1
        path = os.path.join(self.work, f'screen-{self.dumps}.ppm')
        self.qmp.call('screendump', filename=path)
        screen = read_ppm(path)
        if name:
            write_png(screen, os.path.join(self.shots, name + '.png'))
        return screen

    def unit(self, *properties):
        output = self.agent.out(f'systemctl show {UNIT} -p ' + ','.join(properties))
        return dict(line.split('=', 1) for line in output.splitlines() if '=' in line)

    def trace(self):
        return [json.loads(line) for line in
                self.agent.out(f'cat {TRACE} 2>/dev/null').splitlines()
                if line.startswith('{')]

    def town_count(self):
        return sum(1 for record in self.trace()
                   if record.get('op') == 'FSCommand' and record.get('command') == 'returnmusic')

    def wait_for_town(self, what, after_count=0, factor=8):
        wait_until(what, self.deadline(factor, 120),
                   lambda: self.town_count() > after_count, every=2)
        return wait_until(what + ' on the screen', self.deadline(4),
                          lambda: shows_town(self.screen()), every=1)


# (procps is not in a minimal system)
KILL_KIOSK = '''for p in /proc/[0-9]*; do
    [ "$(cat $p/comm 2>/dev/null)" = orivance-kiosk ] && kill -KILL ${p#/proc/} && echo ${p#/proc/}
done'''


def check(name, condition, detail=''):
    if not condition:
        raise Failure(f'{name}{": " + detail if detail else ""}')
    log(f'ok: {name}')


class Broker:
    """A private Mosquitto on a loopback port of the host, logging its connections."""

    def __init__(self, work):
        probe = socket.socket()
        probe.bind(('127.0.0.1', 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.log = os.path.join(work, 'mosquitto.log')
        config = os.path.join(work, 'mosquitto.conf')
        with open(config, 'w') as file:
            # (user root: it would run as mosquitto, who may not write its log here)
            file.write(f'listener {self.port} 127.0.0.1\nallow_anonymous true\n'
                       f'persistence false\nuser root\nlog_dest file {self.log}\n'
                       'log_type all\n')
        self.process = subprocess.Popen(['mosquitto', '-c', config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)

    def published(self, topic):
        try:
            with open(self.log, errors='replace') as file:
                return any('Received PUBLISH' in line and f"'{topic}'" in line for line in file)
        except FileNotFoundError:
            return False

    def stop(self):
        self.process.kill()
        self.process.wait()


def checks(kiosk, agent, com1, broker, times):
    # 1. The kiosk comes up by itself on tty1, full screen.
    kiosk.wait_for_town('the town after boot', factor=10)
    times['boot to the town'] = time.monotonic() - times['qemu started']
    kiosk.screen('town')
    check('the town is on the screen after boot', True)
    state = kiosk.unit('ActiveState', 'SubState', 'Type', 'MainPID')
    check('the kiosk unit is active', state['ActiveState'] == 'active', str(state))
    in_unit = agent.out(f'systemd-cgls --no-pager -u {UNIT}')
    check('the kiosk runs in its own unit', '/usr/bin/orivance-kiosk' in in_unit or
          'orivance-kiosk ' in in_unit or 'orivance-kiosk\n' in in_unit, in_unit)
    mode = agent.out('stat -c %a /var/lib/orivance-kiosk').strip()
    check('the state folder keeps its mode 0750 after boot', mode == '750', mode)
    check('the kiosk is on tty1',
          agent.out('cat /sys/class/tty/tty0/active').strip() == 'tty1')
    # The package's udev rule, the unit's device list and kiosk.conf's cpu_dma_latency together:
    # the kiosk holds its request for quick CPU wake-ups open.
    held = agent.out('stat -c %G:%a /dev/cpu_dma_latency; for p in /proc/[0-9]*; do '
                     '[ "$(cat $p/comm 2>/dev/null)" = orivance-kiosk ] && ls -l $p/fd; '
                     'done | grep -c cpu_dma_latency')
    check('the kiosk holds /dev/cpu_dma_latency, its group\'s by the udev rule',
          held.split()[:2] == ['orivance-kiosk:660', '1'], held)

    # 2. The port reader: socket-activated, and the first poll after boot answered.
    portd = agent.out('systemctl show orivance-portd.service -p ActiveState,TriggeredBy')
    check('the port reader was started by its socket',
          'ActiveState=active' in portd and 'orivance-portd.socket' in portd, portd)
    trace = kiosk.trace()
    sensor = [r for r in trace if r.get('src') == 'sensor' or
              (r.get('src') == 'dispatch' and 'port' in r.get('message', ''))]
    check('the first poll after boot is answered',
          sensor and sensor[0].get('op') == 'read', str(sensor[:2]))

    # The preseeded answers: the site's drop-in, and the kiosk connected to the broker.
    checked = agent.out('runuser -u orivance-kiosk -- orivance-kiosk --check-config')
    check('the preseeded answers are a drop-in of the site',
          '40-debconf.conf' in checked and 'shop.vm.example' in checked and
          f'{GUEST_BROKER} as {KIOSK_ID}' in checked, checked)
    wait_until("the kiosk's status at the broker", kiosk.deadline(2),
               lambda: broker.published(f'orivance/kiosks/{KIOSK_ID}/status'))
    check('the preseeded kiosk reports its status to the broker', True)

    # 3. The serial line from the host reaches the movie.
    com1.sendall(b'11\r\n')
    wait_until('the serial code in the movie', kiosk.deadline(2),
               lambda: any(r.get('op') == 'SetVariable' and r.get('name') == 'receive' and
                           r.get('value') == '11' for r in kiosk.trace()))
    opened = [r for r in kiosk.trace() if r.get('src') == 'serial' and r.get('op') == 'open']
    check('a serial write from the host reaches the movie (COM1 on ttyS1)',
          opened and 'ttyS1' in json.dumps(opened[0]), str(opened[:1]))

    # 4. A tap on the cinema prints its receipt.
    kiosk.qmp.touch(0.115, 0.77, True)
    kiosk.qmp.touch(0.115, 0.77, False)
    wait_until('the receipt', kiosk.deadline(3),
               lambda: any(r.get('op') == 'job_end' for r in kiosk.trace()), every=2)
    files = agent.out(f'ls {RECEIPTS}')
    check('a tap prints a receipt', '.pdf' in files, files)

    # 5. kill -9 of the kiosk: systemd brings it back.
    restarts = int(kiosk.unit('NRestarts')['NRestarts'])
    towns = kiosk.town_count()
    killed_at = time.monotonic()
    killed = agent.out(KILL_KIOSK)
    check('the kiosk is killed', killed.strip(), 'no orivance-kiosk process')
    wait_until('the restart', kiosk.deadline(3),
               lambda: int(kiosk.unit('NRestarts')['NRestarts']) > restarts)
    kiosk.wait_for_town('the town after kill -9', after_count=towns)
    times['kill -9 to the town'] = time.monotonic() - killed_at
    check('kill -9 brings the kiosk back', True)

    # A hung kiosk (its event loop stopped): the watchdog ends it, systemd starts it again.
    restarts = int(kiosk.unit('NRestarts')['NRestarts'])
    towns = kiosk.town_count()
    agent.out(KILL_KIOSK.replace('-KILL', '-STOP'))
    # (the unit's WatchdogSec=90s, then its stop and restart)
    wait_until('the watchdog', kiosk.deadline(8, 240),
               lambda: int(kiosk.unit('NRestarts')['NRestarts']) > restarts, every=3)
    kiosk.wait_for_town('the town after the watchdog', after_count=towns)
    results = agent.out(f'journalctl -b -u {UNIT} --no-pager | grep -ci "watchdog timeout"')
    check('a hung kiosk is restarted by the watchdog', int(results.strip() or 0) >= 1,
          agent.out(f'journalctl -b -u {UNIT} --no-pager | tail -20'))

    # 6. The kiosk's own lines are the unit's.
    entries = [json.loads(line) for line in
               agent.out(f'journalctl -b -u {UNIT} -o json --no-pager').splitlines()
               if line.startswith('{')]
    own = [e for e in entries if e.get('SYSLOG_IDENTIFIER') == 'orivance-kiosk' and
           e.get('_SYSTEMD_UNIT') == UNIT and e.get('KIOSK_PART')]
    check("the kiosk's own log lines, with priority and part, are in journalctl -u "
          "orivance-kiosk", own and all('PRIORITY' in e for e in own),
          agent.out(f'journalctl -b -u {UNIT} --no-pager | tail -20'))
    noise = [e for e in entries if e.get('SYSLOG_IDENTIFIER') == 'orivance-kiosk-session']
    check("the session's other output (compositor, engine) is at debug priority",
          noise and all(e.get('PRIORITY') == '7' for e in noise),
          str([(e.get('PRIORITY'), e.get('MESSAGE')) for e in noise[:5]]))

    # 7. exitcode (the staff's long press in the corner, then the staff code on the keyboard): an
    # orderly end, then a login on tty1. The corner is held until the code's keypad shows.
    kiosk.qmp.touch(0.995, 0.995, True)
    wait_until("the staff code's keypad", kiosk.deadline(2),
               lambda: shows_keypad(kiosk.screen()), every=0.5)
    kiosk.qmp.touch(0.995, 0.995, False)
    for key in [*STAFF_CODE, 'ret']:
        kiosk.qmp.call('send-key', keys=[{'type': 'qcode', 'data': key}])
    wait_until('exitcode', kiosk.deadline(2),
               lambda: any(r.get('command') == 'exitcode' for r in kiosk.trace()), every=0.5)
    wait_until('the unit to end', kiosk.deadline(2),
               lambda: kiosk.unit('ActiveState')['ActiveState'] in ('inactive', 'failed'))
    result = kiosk.unit('ActiveState', 'Result')
    check('exitcode ends the kiosk in order', result['Result'] == 'success', str(result))
    wait_for_login(kiosk, agent, 'exitcode-login')
    check('after exitcode a staff login shows on tty1', True)

    # 8. A configuration error: the unit fails at once, says why, and a login shows.
    agent.out('printf "[window]\\nsideways=yes\\n" '
              '>/etc/orivance-kiosk/kiosk.conf.d/90-broken.conf; '
              f'systemctl reset-failed {UNIT}; systemctl start --no-block {UNIT}')
    wait_until('the unit to fail', kiosk.deadline(3),
               lambda: kiosk.unit('ActiveState')['ActiveState'] == 'failed')
    state = kiosk.unit('ActiveState', 'Result', 'NRestarts', 'StartLimitBurst')
    # systemd restarts after a failed ExecStartPre as after any failure, up to the start limit
    # (RestartPreventExitStatus= sees only the main process): failed at once or after those few
    # tries, never for ever.
    check('a configuration error leaves the unit failed, not restarting for ever',
          int(state['NRestarts']) <= int(state['StartLimitBurst']), str(state))
    log(f'after the configuration error: {state}')
    journal = agent.out(f'journalctl -b -u {UNIT} -p err --no-pager')
    check('the configuration error is in the journal', '90-broken.conf' in journal and
          'sideways' in journal, journal[-2000:])
    wait_for_login(kiosk, agent, 'config-error-login')
    check('after a configuration error a staff login shows on tty1', True)

    screen_off(kiosk, agent, times)


def dpms(agent):
    """The DPMS state of each connected display connector, by name."""
    output = agent.out('for c in /sys/class/drm/card*-*; do [ "$(cat $c/status)" = connected ] '
                       '&& echo "${c##*/} $(cat $c/dpms)"; done')
    return dict(line.split() for line in output.splitlines() if line.strip())


def screen_off(kiosk, agent, times):
    """9. The screen-off window: the kiosk ends itself at its start, the display is powered down
    (DPMS off, nothing on the screen, no login), a start inside the window goes straight back to
    it, and the town comes back at its end. The guest's clock is set forward, never back: once so
    that the window starts soon after the kiosk is up, and once the night is seen, to just before
    its end."""
    agent.out('rm -f /etc/orivance-kiosk/kiosk.conf.d/90-broken.conf')

    def guest_time():
        return int(agent.out('date +%s'))

    def clock(seconds):
        return agent.out(f'date -d @{seconds} +%H:%M').strip()

    # The kiosk is up well before the window starts (twice the time it took after kill -9).
    lead = max(40, int(2 * times['kill -9 to the town']) + 10)
    start = (guest_time() + lead + 59) // 60 * 60
    end = start + 300
    window = f'{clock(start)}-{clock(end)}'
    towns = kiosk.town_count()
    agent.out(f'printf "[display]\\nscreen_off={window}\\n" '
              '>/etc/orivance-kiosk/kiosk.conf.d/60-night.conf; '
              f'date -s @{start - lead} >/dev/null; '
              f'systemctl reset-failed {UNIT}; systemctl start --no-block {UNIT}')
    log(f'screen-off window {window}, starting in {lead} s')
    kiosk.wait_for_town('the town before the screen-off window', after_count=towns)
    check('the town is up before the window starts', guest_time() < start,
          'the kiosk came up too late for this check')
    kiosk.screen('before-screen-off')
    # The unit's end follows its ExecStopPost, which powers the display down: off by then, not
    # black and powered for a while.
    wait_until('the kiosk to end', kiosk.deadline(2) + lead,
               lambda: kiosk.unit('ActiveState')['ActiveState'] in ('inactive', 'failed'))
    connectors = dpms(agent)
    times['window start to the display off'] = guest_time() - start
    towns = kiosk.town_count()
    state = kiosk.unit('ActiveState', 'Result', 'NRestarts')
    check('the kiosk ends itself at the window\'s start, in order',
          state['ActiveState'] == 'inactive' and state['Result'] == 'success', str(state))
    said = agent.out(f'journalctl -b -u {UNIT} --no-pager -o cat | grep -c "screen-off window '
                     'begins"')
    check("it is the kiosk's own end for the window", int(said.strip() or 0) >= 1)
    check('the display connector reports DPMS Off',
          connectors and all(state == 'Off' for state in connectors.values()), str(connectors))
    dark = kiosk.screen('screen-off')
    check('the screen is dark', shows_nothing(dark))
    check('no login takes the screen at night',
          agent.out('systemctl is-active getty@tty1.service').strip() != 'active')
    timer = agent.out('systemctl show orivance-kiosk-morning.timer -p ActiveState,'
                      'NextElapseUSecRealtime')
    check("the kiosk's start at the window's end is set", 'ActiveState=active' in timer, timer)

    # A start inside the window (a boot at night) goes straight to the dark screen.
    restarts = state['NRestarts']
    status, output = agent.run(f'systemctl start {UNIT}', timeout=120)
    check('a start inside the window succeeds', status == 0, output)
    wait_until('the kiosk to end again', kiosk.deadline(2),
               lambda: kiosk.unit('ActiveState')['ActiveState'] in ('inactive', 'failed'))
    connectors = dpms(agent)
    state = kiosk.unit('ActiveState', 'Result', 'NRestarts')
    check('a start inside the window leaves the display off, without the town',
          state['Result'] == 'success' and state['NRestarts'] == restarts and
          connectors and all(value == 'Off' for value in connectors.values()) and
          kiosk.town_count() == towns and shows_nothing(kiosk.screen()) and
          agent.out('systemctl is-active getty@tty1.service').strip() != 'active',
          f'{state} {connectors}')

    # The window's end: the town again, on a display that is on.
    now = guest_time()
    if now < end - 5:
        agent.out(f'date -s @{end - 5} >/dev/null')
    kiosk.wait_for_town("the town after the window's end", after_count=towns)
    kiosk.screen('after-screen-off')
    check("the town comes back at the window's end, the display on",
          all(state == 'On' for state in dpms(agent).values()), str(dpms(agent)))
    check('the start at the end is gone with the night',
          agent.out('systemctl is-active orivance-kiosk-morning.timer').strip() != 'active')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build')
    parser.add_argument('--plant', help="a line added to the kiosk unit's [Service]")
    parser.add_argument('--kernel-append', default='',
                        help="words added to the guest kernel's command line")
    parser.add_argument('--keep', action='store_true', help='keep the work folder')
    options = parser.parse_args()

    if os.geteuid() != 0:
        skip('building the guest and installing the package into it needs root')
    for tool in ('qemu-system-x86_64', 'mmdebstrap', 'mkfs.ext4', 'cpack', 'dpkg-deb'):
        if not shutil.which(tool):
            skip(f'{tool} is missing (scripts/install-deps.sh)')

    build = os.path.realpath(options.build)
    shots = os.path.join(build, 'vm-test')
    os.makedirs(shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix='kiosk-vm-')
    qemu = None
    broker = None
    leftovers = []
    times = {}
    try:
        subprocess.run(['cpack', '-B', os.path.join(work, 'package')], cwd=build, check=True,
                       stdout=subprocess.DEVNULL)
        deb = [os.path.join(work, 'package', name) for name in
               os.listdir(os.path.join(work, 'package'))
               if name.startswith('orivance-kiosk_') and name.endswith('.deb')][0]
        tree = guest_tree(package_list(deb))
        kernel, initrd, image = prepare_image(tree, deb, work, options.plant)

        if not shutil.which('mosquitto'):
            skip('mosquitto is missing (scripts/install-deps.sh)')
        broker = Broker(work)
        kvm = kvm_is_fast(kernel, leftovers)
        cpus = min(4, len(os.sched_getaffinity(0)))
        accel = ['-accel', 'kvm', '-cpu', 'host'] if kvm else \
            ['-accel', 'tcg,thread=multi', '-cpu', 'max']
        log(f'booting with {"KVM" if kvm else "software emulation"} on {cpus} CPUs')
        console = os.path.join(work, 'console.log')
        command = ['qemu-system-x86_64', '-machine', 'q35', *accel, '-smp', str(cpus),
                   '-m', '2048', '-nodefaults', '-no-user-config', '-display', 'none',
                   '-kernel', kernel, '-initrd', initrd,
                   '-append', f'root=/dev/vda rw console=ttyS0 panic=-1 {options.kernel_append}',
                   '-drive', f'file={image},format=raw,if=virtio,cache=unsafe',
                   '-device', 'virtio-gpu-pci',
                   '-serial', f'file:{console}',
                   '-chardev', f'socket,id=com1,path={work}/com1.sock,server=on,wait=off',
                   '-serial', 'chardev:com1',
                   '-device', 'qemu-xhci', '-device', 'usb-tablet', '-device', 'usb-kbd',
                   '-device', 'virtio-serial-pci',
                   '-chardev', f'socket,id=agent,path={work}/agent.sock,server=on,wait=off',
                   '-device', 'virtserialport,chardev=agent,name=agent',
                   '-qmp', f'unix:{work}/qmp.sock,server=on,wait=off',
                   # The guest reaches the test broker and nothing else.
                   '-nic', 'user,model=virtio-net-pci,restrict=on,'
                   f'guestfwd=tcp:10.0.2.100:1883-tcp:127.0.0.1:{broker.port}',
                   '-no-reboot']
        qemu = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(work, 'qemu.log'), 'w'))
        times['qemu started'] = time.monotonic()
        agent = Agent(f'{work}/agent.sock')
        agent.connect(time.monotonic() + 30)
        # Booting to the agent's first answer sets the pace of every later deadline.
        agent.run('true', timeout=600)
        boot = time.monotonic() - times['qemu started']
        times['boot to the agent'] = boot
        log(f'guest up in {boot:.0f} s')
        qmp = Qmp(f'{work}/qmp.sock')
        com1 = socket.socket(socket.AF_UNIX)
        com1.connect(f'{work}/com1.sock')
        kiosk = Kiosk(work, qmp, agent, shots, boot)
        try:
            checks(kiosk, agent, com1, broker, times)
        except Failure:
            try:
                kiosk.screen('failed')
                print(agent.out(f'journalctl -b --no-pager -u {UNIT} -u orivance-portd.service'
                                ' | tail -60; systemctl --no-pager status ' + UNIT, timeout=30))
                print(agent.out(f'tail -20 {TRACE}', timeout=30))
            except Failure:
                pass
            raise
        analyze = agent.out('systemd-analyze')
        log(analyze.strip().splitlines()[0] if analyze.strip() else 'no systemd-analyze')
        for name, value in times.items():
            if name != 'qemu started':
                log(f'{name}: {value:.1f} s')
        log(f'screens kept in {shots}')
        return 0
    except Failure as failure:
        print(f'FAILED: {failure}', file=sys.stderr)
        if os.path.exists(os.path.join(work, 'console.log')):
            with open(os.path.join(work, 'console.log'), errors='replace') as file:
                print('--- guest console (end):\n' + ''.join(file.readlines()[-30:]))
        return 1
    finally:
        if qemu:
            qemu.kill()
            qemu.wait()
        if broker:
            broker.stop()
        for process in leftovers:
            process.wait()
        if options.keep:
            log(f'work folder kept: {work}')
        else:
            shutil.rmtree(work, ignore_errors=True)
        log(f'whole run: {time.monotonic() - started:.0f} s')


if __name__ == '__main__':
    sys.exit(main())
