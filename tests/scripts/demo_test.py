#!/usr/bin/python3
"""Runs scripts/demo as CI does, without a terminal, and checks what it reports:
each run that applies here ends complete on its route with matching hashes, in
plain lines, and the demo leaves neither its folder nor a process behind.

Usage: demo_test.py PATH-TO-scripts/demo (BRISVAN_PROGRAM names the agent to use)
"""
import os
import re
import subprocess
import sys
import tempfile

demo = sys.argv[1]
# A namespace is possible as root, or unprivileged where user namespaces are on.
namespaces = os.geteuid() == 0 or subprocess.run(["unshare", "--user", "--map-root-user", "--net", "true"],
                                                 stderr=subprocess.DEVNULL).returncode == 0
# run -> (route, link text)
expected = {"1": ("lan", "WebRTC data channel")}
if namespaces:
    expected["2"] = ("relayed", "WebRTC data channel")
    expected["3"] = ("lan", "TLS link on the LAN")

with tempfile.TemporaryDirectory() as tmp:
    run = subprocess.run([demo], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         env={**os.environ, "TMPDIR": tmp}, timeout=160)
    out = run.stdout.decode(errors="replace")
    print(out)
    left = os.listdir(tmp)

failures = []
if run.returncode != 0:
    failures.append(f"scripts/demo exited {run.returncode}")
if "\r" in out:
    failures.append("a progress bar was drawn although the output is no terminal")
if left:
    failures.append(f"left behind in the temporary folder: {left}")
work = re.search(r"^Brisvan demo: .* in (\S+)$", out, re.M)
if not work:
    failures.append("no working folder named")
else:
    ps = subprocess.run(["ps", "-eo", "args"], stdout=subprocess.PIPE).stdout.decode()
    if work.group(1) in ps:
        failures.append("a process of the demo is still running")

sections = dict(re.findall(r"^== Run (\d+): .*\n((?:(?!== Run ).*\n?)*)", out, re.M))
for number, (route, link) in expected.items():
    body = sections.get(number)
    if body is None:
        failures.append(f"run {number} is missing")
        continue
    if not re.search(rf"^  complete: route {route}, over a {link}$", body, re.M):
        failures.append(f"run {number} did not report complete on route {route} over a {link}")
    if not re.search(r"^  hashes match: 5 files, 43\.7 MiB$", body, re.M):
        failures.append(f"run {number} did not report matching hashes")
    # A fast machine may move the sample within one report interval, so only the
    # closing line is sure to show; every line shown must move forward.
    progress = re.findall(r"^  (\w+) +([\d.]+)/([\d.]+) MiB  route (\S+)$", body, re.M)
    if not progress or progress[-1] != ("complete", "43.7", "43.7", route):
        failures.append(f"run {number} showed no closing progress line for 43.7 MiB on route {route}")
    done = [float(p[1]) for p in progress]
    if done != sorted(done) or any(float(p[1]) > float(p[2]) for p in progress):
        failures.append(f"run {number} showed progress that went back or past the total: {progress}")
    if re.search(r"DIFFER|MISSING", body):
        failures.append(f"run {number} lists a file that differs")
unexpected = set(sections) - set(expected)
if unexpected:
    failures.append(f"runs {sorted(unexpected)} ran where they should be skipped")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
