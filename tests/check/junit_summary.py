"""Reads a JUnit XML file as a CI server would and prints what it found, a
KEY=VALUE a line: root, tests, failures, errors, skipped (the root's
attributes), cases (counted one by one) and failed_cases (CLASS/NAME of
each case with a failure or an error, ';' between them).  Exits 1 when the
file is no well-formed XML."""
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
