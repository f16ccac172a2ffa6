"""A single-node Slurm cluster of the test's own: munged, slurmctld and
slurmd (and, with accounting, mariadbd and slurmdbd) on free loopback
ports, with every file in a temporary folder; as root. Stopped by stop().

    cluster = SlurmCluster(folder, accounting=True); cluster.start()
    env = cluster.environment()      # SLURM_CONF and the rest
    cluster.stop()
"""

import os
import shutil
import socket
import subprocess
import time

DAEMONS = ("munged", "slurmctld", "slurmd")
ACCOUNTING = ("mariadbd", "mariadb-install-db", "slurmdbd")


def missing_programs(accounting):
    names = DAEMONS + ("sbatch", "scontrol", "squeue") + (ACCOUNTING + ("sacct", "sacctmgr") if accounting else ())
    return [n for n in names if not shutil.which(n, path=os.environ.get("PATH", "") + ":/usr/sbin:/usr/bin")]


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


def program(name):
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/usr/bin")


class SlurmCluster:
    def __init__(self, folder, accounting=False, cpus=None, memory_mb=4000):
        self.folder = os.path.abspath(folder)
        self.accounting = accounting
        # More than the machine has would drain the node.
        self.cpus = cpus or os.cpu_count() or 1
        self.memory_mb = memory_mb
        self.processes = []
        self.host = socket.gethostname().split(".")[0]
        self.name = "cohortnode"

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def environment(self):
        env = dict(os.environ)
        env["SLURM_CONF"] = self.path("slurm.conf")
        env["PATH"] = env.get("PATH", "") + ":/usr/sbin"
        return env

    def daemon(self, name, args, log):
        out = open(self.path(log), "ab")
        p = subprocess.Popen([program(name)] + args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                             env=self.environment(), start_new_session=True)
        self.processes.append(p)
        return p

    def wait_for(self, what, check, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if check():
                return
            for p in self.processes:
                if p.poll() is not None:
                    raise RuntimeError(f"{p.args[0]} stopped (status {p.returncode}) while waiting for {what}; "
                                       f"logs in {self.folder}")
            time.sleep(0.25)
        raise RuntimeError(f"timed out waiting for {what}; logs in {self.folder}")

    def run(self, *args, check=True):
        done = subprocess.run([program(args[0])] + list(args[1:]), env=self.environment(), capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=120)
        if check and done.returncode != 0:
            raise RuntimeError(f"{' '.join(args)}: {done.stderr.strip()}")
        return done

    def start(self):
        os.makedirs(self.folder, exist_ok=True)
        os.chmod(self.folder, 0o700)
        for d in ("state", "spool", "munge"):
            os.makedirs(self.path(d), exist_ok=True)
            os.chmod(self.path(d), 0o700)
        ctld, slurmd, dbd, db = free_ports(4)
        self.start_munge()
        if self.accounting:
            self.start_database(db)
            self.start_slurmdbd(dbd, db)
        self.write_slurm_conf(ctld, slurmd, dbd)
        self.daemon("slurmctld", ["-D", "-i", "-f", self.path("slurm.conf")], "slurmctld.out")
        self.wait_for("slurmctld", lambda: self.run("scontrol", "ping", check=False).returncode == 0)
        self.daemon("slurmd", ["-D", "-N", self.name, "-f", self.path("slurm.conf")], "slurmd.out")
        self.wait_for("the node to be idle", self.node_idle)

    def start_munge(self):
        key = self.path("munge", "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.munge_socket = self.path("munge", "munge.socket")
        self.daemon("munged", ["--foreground", "--force", "--key-file", key, "--socket", self.munge_socket,
                               "--pid-file", self.path("munge", "munged.pid"), "--log-file", self.path("munge", "munged.log"),
                               "--seed-file", self.path("munge", "munged.seed")], "munged.out")
        self.wait_for("munged", lambda: os.path.exists(self.munge_socket))

    def start_database(self, port):
        data = self.path("db")
        done = subprocess.run([program("mariadb-install-db"), f"--datadir={data}", "--user=root",
                               "--auth-root-authentication-method=normal", "--skip-test-db"],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            raise RuntimeError(f"mariadb-install-db: {done.stderr.strip()}")
        self.db_socket = self.path("db.socket")
        self.daemon("mariadbd", ["--no-defaults", f"--datadir={data}", f"--socket={self.db_socket}",
                                 f"--port={port}", "--bind-address=127.0.0.1", "--user=root", "--skip-grant-tables",
                                 f"--pid-file={self.path('db.pid')}", "--innodb-buffer-pool-size=32M"], "mariadbd.out")
        self.wait_for("mariadbd", lambda: os.path.exists(self.db_socket))

    def start_slurmdbd(self, port, db_port):
        conf = self.path("slurmdbd.conf")
        with open(conf, "w") as f:
            f.write(f"""AuthType=auth/munge
AuthInfo=socket={self.munge_socket}
DbdAddr=127.0.0.1
DbdHost=localhost
DbdPort={port}
SlurmUser=root
LogFile={self.path('slurmdbd.log')}
PidFile={self.path('slurmdbd.pid')}
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort={db_port}
StorageUser=root
StoragePass=none
StorageLoc=cohort_acct
""")
        os.chmod(conf, 0o600)
        self.dbd_port = port
        self.daemon("slurmdbd", ["-D", "-s"], "slurmdbd.out")
        # slurmdbd reads SLURM_CONF's folder for slurmdbd.conf.
        self.wait_for("slurmdbd", lambda: self.port_open(port))

    @staticmethod
    def port_open(port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    def write_slurm_conf(self, ctld, slurmd, dbd):
        accounting = (f"AccountingStorageType=accounting_storage/slurmdbd\nAccountingStorageHost=127.0.0.1\n"
                      f"AccountingStoragePort={dbd}\nAccountingStoragePass={self.munge_socket}\n" if self.accounting else "AccountingStorageType=accounting_storage/none\n")
        with open(self.path("slurm.conf"), "w") as f:
            f.write(f"""ClusterName=cohorttest
SlurmctldHost={self.host}(127.0.0.1)
SlurmctldPort={ctld}
SlurmdPort={slurmd}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket={self.munge_socket}
CredType=cred/munge
StateSaveLocation={self.path('state')}
SlurmdSpoolDir={self.path('spool')}
SlurmctldPidFile={self.path('slurmctld.pid')}
SlurmdPidFile={self.path('slurmd.pid')}
SlurmctldLogFile={self.path('slurmctld.log')}
SlurmdLogFile={self.path('slurmd.log')}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/none
{accounting}MpiDefault=none
ReturnToService=2
SchedulerType=sched/backfill
MinJobAge=30
NodeName={self.name} NodeAddr=127.0.0.1 NodeHostname={self.host} CPUs={self.cpus} RealMemory={self.memory_mb} State=UNKNOWN
PartitionName=cohort Nodes={self.name} Default=YES MaxTime=INFINITE State=UP
""")

    def node_idle(self):
        done = self.run("sinfo", "--noheader", "--Node", "--format", "%T", check=False)
        return done.returncode == 0 and done.stdout.strip().startswith("idle")

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
        deadline = time.monotonic() + 20
        for p in reversed(self.processes):
            try:
                p.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.processes = []
