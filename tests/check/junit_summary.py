"""Reads a JUnit XML file as a CI server would and prints what it found, a
KEY=VALUE a line: root, tests, failures, errors, skipped (the root's
attributes), cases (counted one by one), failed_cases (CLASS/NAME of each
case with a failure or an error, ';' between them), suites (their names,
';' between them), first_suite_cases (CLASS/NAME of the first suite's
cases) and timestamps (how many suites and cases lack a start to the
millisecond: 0 when all have one).  Exits 1 when the file is no
well-formed XML."""
import re
import sys
import xml.etree.ElementTree as ET

try:
    root = ET.parse(sys.argv[1]).getroot()
except ET.ParseError as e:
    print(f"not XML: {e}")
    sys.exit(1)
cases = root.findall(".//testcase")
failed = [c.get("classname", "") + "/" + c.get("name", "")
          for c in cases if c.find("failure") is not None or c.find("error") is not None]
for key in ("tests", "failures", "errors", "skipped"):
    print(f"{key}={root.get(key)}")
print(f"root={root.tag}")
print(f"cases={len(cases)}")
print(f"failed_cases={';'.join(failed)}")
suites = root.findall(".//testsuite")
print("suites=" + ";".join(s.get("name", "") for s in suites))
first = suites[0].findall("testcase") if suites else []
print("first_suite_cases=" + ";".join(c.get("classname", "") + "/" + c.get("name", "") for c in first))
stamp = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
print(f"timestamps={sum(1 for e in suites + cases if not stamp.match(e.get('timestamp', '')))}")
