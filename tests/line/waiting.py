"""The line tests' one way to wait: look again every 20 ms until a thing has
happened, and fail with what was awaited once the step's time is over."""
import time

STEP_TIMEOUT = 15.0  # seconds for any one thing to happen


class Failure(Exception):
    pass


def wait_for(what, done, timeout=STEP_TIMEOUT):
    until = time.monotonic() + timeout
    while True:
        result = done()
        if result:
            return result
        if time.monotonic() > until:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.02)
