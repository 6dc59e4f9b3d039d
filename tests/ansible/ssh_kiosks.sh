# Kiosks that are real SSH hosts, for the rollout's tests and its bench
# (sourced, not run).
#
# Each kiosk is an sshd listening on a loopback address 127.0.1.N, started
# in a mount and host-name namespace of its own (unshare) and chrooted into
# a root file system of its own: an overlay whose lower layer is the host's
# root file system (read only: nothing a kiosk does reaches it) and whose
# upper layer is the kiosk's own folder on a tmpfs. The system's packages the
# tool needs are therefore already there, as on a kiosk built from one image,
# and `apt install ./dlqj417_*.deb` inside installs into the kiosk's layer
# only. A kiosk is up in a third of a second; a root made with debootstrap
# would cost minutes and the network. The kiosk's root has its own /run,
# /tmp, /proc, and the host's /dev and /sys (the printers are emulated
# inside the run, by qj417-emu copied to /opt/qj417-emu of the kiosk for the
# test only).
#
# The sessions log in as the user "kiosk" with a key the test makes, and
# become root with sudo (password-less, configured in the kiosk's layer).
# The host keys are the kiosk's own, and the controller knows them
# (known_hosts), so host key checking stays on.
#
# Needs root (mounts, namespaces, sshd) and openssh-server and sudo on the
# host (tools/install-deps.sh report).
#
#   kiosks_possible                   whether kiosks can be made (else why not)
#   kiosks_init WORK EMULATOR_DIR     the keys, the tmpfs for the layers, the
#                                     port (KIOSK_SSH_PORT or a free one)
#   kiosk_ssh NAME ADDRESS COMMAND    a command in a session on the kiosk
#   kiosk_up NAME ADDRESS SCENARIO    a kiosk; SCENARIO is its qj417-emu
#                                     scenario file (printers, state files)
#   kiosk_pids NAME                   every process in the kiosk's namespace
#   kiosk_session_pids NAME           the sshd processes of its sessions
#   kiosks_down                       ends every kiosk, unmounts the layers
# A kiosk's own files, from the host: its upper layer,
# "$WORK/layers/NAME/upper/PATH" (the overlay itself is mounted in the
# kiosk's namespace only); its sshd's log: "$WORK/logs/NAME-sshd.log".

# The kiosks' port: KIOSK_SSH_PORT, or one that nothing listens on (at any
# address), chosen by kiosks_init.
kiosk_ssh_port=${KIOSK_SSH_PORT:-}

kiosk_free_port() {
  local port
  for port in $(shuf -i 40000-48999 -n 50); do
    if ! ss -Hltn "sport = :$port" | grep -q .; then echo "$port"; return 0; fi
  done
  return 1
}

# Whether kiosks can be made here; prints why not.
kiosks_possible() {
  if [ "$(id -u)" -ne 0 ]; then echo "kiosks need root (mounts, sshd)"; return 1; fi
  if [ ! -x /usr/sbin/sshd ]; then echo "no /usr/sbin/sshd (openssh-server)"; return 1; fi
  if ! command -v sudo > /dev/null; then echo "no sudo"; return 1; fi
  if ! unshare --mount --uts true 2> /dev/null; then echo "no mount namespaces"; return 1; fi
  if ! grep -qw overlay /proc/filesystems && ! modprobe overlay 2> /dev/null; then
    echo "no overlay file system"; return 1
  fi
  return 0
}

kiosks_init() {
  kiosks_work=$1 kiosks_emulator_dir=$2
  kiosks_names=()
  mkdir -p "$kiosks_work/layers" "$kiosks_work/keys" "$kiosks_work/logs"
  # The upper layers live on a tmpfs: an upper layer may not lie inside the
  # lower one (the host's root file system).
  mount -t tmpfs -o mode=0755 kiosk-layers "$kiosks_work/layers"
  [ -n "$kiosk_ssh_port" ] || kiosk_ssh_port=$(kiosk_free_port)
  ssh-keygen -q -t ed25519 -N '' -C controller -f "$kiosks_work/keys/controller"
  : > "$kiosks_work/keys/known_hosts"
}

kiosk_up() {
  local name=$1 address=$2 scenario=$3
  local dir=$kiosks_work/layers/$name
  mkdir -p "$dir/upper" "$dir/overlay-work" "$dir/root"
  ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$kiosks_work/keys/$name-host"
  echo "[$address]:$kiosk_ssh_port $(cut -d' ' -f1,2 "$kiosks_work/keys/$name-host.pub")" \
    >> "$kiosks_work/keys/known_hosts"

  # The kiosk's own files go into its upper layer before it starts.
  local up=$dir/upper
  mkdir -p "$up/etc/ssh" "$up/etc/sudoers.d" "$up/opt/qj417-emu" "$up/var/lib/qj417-emu"
  install -m 0600 "$kiosks_work/keys/$name-host" "$up/etc/ssh/kiosk_host_ed25519_key"
  cat > "$up/etc/ssh/kiosk_sshd_config" <<CONFIG
ListenAddress $address:$kiosk_ssh_port
HostKey /etc/ssh/kiosk_host_ed25519_key
PidFile /run/kiosk-sshd.pid
PermitRootLogin no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
UsePAM no
AllowUsers kiosk
MaxStartups 100:30:200
MaxSessions 50
Subsystem sftp /usr/lib/openssh/sftp-server
CONFIG
  echo 'kiosk ALL=(ALL:ALL) NOPASSWD: ALL' > "$up/etc/sudoers.d/kiosk"
  chmod 0440 "$up/etc/sudoers.d/kiosk"
  install -m 0755 "$kiosks_emulator_dir/qj417-emu" "$kiosks_emulator_dir/libqj417-emu-open-filter.so" \
    "$up/opt/qj417-emu/"
  install -m 0644 "$scenario" "$up/opt/qj417-emu/printers.ini"

  # The namespace: the overlay, its system folders, the user, then sshd in
  # the foreground (it ends with the kiosk).
  unshare --mount --uts --propagation private -- bash -euc '
    dir=$1 name=$2 pub=$3 address=$4
    root=$dir/root
    mount -t overlay "kiosk-$name" -o "lowerdir=/,upperdir=$dir/upper,workdir=$dir/overlay-work" "$root"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=0755 run "$root/run"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    mkdir -p "$root/run/sshd" "$root/run/lock"
    hostname "$name"
    echo "$name" > "$root/etc/hostname"
    printf "127.0.0.1 localhost\n%s %s\n" "$address" "$name" > "$root/etc/hosts"
    chroot "$root" useradd --create-home --shell /bin/bash --password "*" kiosk
    uid=$(chroot "$root" id -u kiosk) gid=$(chroot "$root" id -g kiosk)
    install -d -m 0700 -o "$uid" -g "$gid" "$root/home/kiosk/.ssh"
    install -m 0600 -o "$uid" -g "$gid" "$pub" "$root/home/kiosk/.ssh/authorized_keys"
    exec chroot "$root" /usr/sbin/sshd -D -e -f /etc/ssh/kiosk_sshd_config
  ' kiosk "$dir" "$name" "$kiosks_work/keys/controller.pub" "$address" > "$kiosks_work/logs/$name-sshd.log" 2>&1 &
  echo $! > "$dir/unshare.pid"
  disown
  kiosks_names+=("$name")

  # Up once it accepts a session.
  local i
  for i in $(seq 1 100); do
    if kiosk_ssh "$name" "$address" true 2> /dev/null; then
      readlink "/proc/$(cat "$dir/unshare.pid")/ns/mnt" > "$dir/namespace"
      return 0
    fi
    if ! kill -0 "$(cat "$dir/unshare.pid")" 2> /dev/null; then break; fi
    sleep 0.1
  done
  echo "kiosk $name did not come up:" >&2
  cat "$kiosks_work/logs/$name-sshd.log" >&2
  return 1
}

# stdin is /dev/null: ssh makes its stdin non-blocking, which, shared with
# the test runner, would fail the Ansible of cases beside it.
kiosk_ssh() {
  local name=$1 address=$2; shift 2
  ssh -o BatchMode=yes -o ConnectTimeout=5 -o IdentitiesOnly=yes -i "$kiosks_work/keys/controller" \
    -o UserKnownHostsFile="$kiosks_work/keys/known_hosts" -o StrictHostKeyChecking=yes \
    -p "$kiosk_ssh_port" "kiosk@$address" "$@" < /dev/null
}

# The mount namespace of a kiosk's sshd, and every process in it.
kiosk_namespace() {
  cat "$kiosks_work/layers/$1/namespace" 2> /dev/null
}

kiosk_pids() {
  local ns pid
  ns=$(kiosk_namespace "$1") || return 0
  [ -n "$ns" ] || return 0
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    [ "$(readlink "/proc/$pid/ns/mnt" 2> /dev/null)" = "$ns" ] && echo "$pid"
  done
  return 0
}

# The processes that serve the kiosk's sessions: every sshd below its
# listening sshd (a session's monitor and its unprivileged process).
kiosk_session_pids() {
  local parents children pid
  parents=$(cat "$kiosks_work/layers/$1/unshare.pid")
  while [ -n "$parents" ]; do
    children=""
    for pid in $parents; do children+=" $(pgrep -P "$pid" -x sshd | tr '\n' ' ')"; done
    children=$(echo $children)
    [ -z "$children" ] || echo "$children"
    parents=$children
  done
}

kiosks_down() {
  local name pids
  for name in "${kiosks_names[@]}"; do
    pids=$(kiosk_pids "$name")
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -KILL $pids 2> /dev/null || true
  done
  local i
  for i in $(seq 1 50); do
    pids=""
    for name in "${kiosks_names[@]}"; do pids+=$(kiosk_pids "$name"); done
    [ -n "$pids" ] || break
    sleep 0.1
  done
  # The overlays were the namespaces' own and are gone with them.
  umount "$kiosks_work/layers" 2> /dev/null || umount -l "$kiosks_work/layers" 2> /dev/null || true
}

# Closes the SSH control connections under WORK/cp, ends the kiosks and
# removes WORK, unless QJ_KEEP_WORK is set: what a test or the bench leaves
# at its exit.
kiosks_cleanup() {
  local work=$1 socket
  for socket in "$work"/cp/*; do
    [ -S "$socket" ] && ssh -o ControlPath="$socket" -O exit kiosk < /dev/null 2> /dev/null || true
  done
  kiosks_down
  [ -n "${QJ_KEEP_WORK:-}" ] || rm -rf "$work"
}

# The inventory's [kiosks:vars] lines that reach the kiosks of WORK: their
# sshd's port, the kiosk user that becomes root, the controller's key, host
# keys checked against the test's own known_hosts (EXTRA: more ssh options).
kiosks_inventory_vars() {
  local work=$1 extra=${2:-}
  echo "[kiosks:vars]"
  echo "ansible_port=$kiosk_ssh_port"
  echo "ansible_user=kiosk"
  echo "ansible_become=true"
  echo "ansible_ssh_private_key_file=$work/keys/controller"
  echo "ansible_ssh_common_args=-o UserKnownHostsFile=$work/keys/known_hosts -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes${extra:+ $extra}"
  echo "ansible_python_interpreter=/usr/bin/python3"
}
