"""The harness's own start-up waits, without a window: run by CTest as e2e.harness_waits."""
import os
import signal
import subprocess
import sys
import unittest

from harness import (MIN_WAIT, ProcessEnded, ProcessTree, WebDriverError, descendants, wait_for, wait_for_value,
                     wait_until, wait_while_progressing)

STALL = 60.0
BOUND = 300.0


class FakeClock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now

    def sleep(self, seconds):
        self.now += seconds


class FakeProcess:
    """Alive until `dies_at` (seconds on the fake clock); its processor time grows until `stalls_at`."""

    name = "the fake launcher"

    def __init__(self, clock, dies_at=None, stalls_at=None):
        self.clock, self.dies_at, self.stalls_at = clock, dies_at, stalls_at

    def alive(self):
        return self.dies_at is None or self.clock.now < self.dies_at

    def progress(self):
        now = self.clock.now if self.stalls_at is None else min(self.clock.now, self.stalls_at)
        return int(now * 100)


def ready_at(clock, seconds):
    return lambda: clock.now >= seconds and "ready"


class WaitWhileProgressing(unittest.TestCase):
    def wait(self, clock, process, predicate):
        return wait_while_progressing(predicate, process, "the page", stall=STALL, bound=BOUND,
                                      clock=clock, sleep=clock.sleep)

    def test_a_live_process_that_works_is_waited_for_past_the_old_bound(self):
        clock = FakeClock()
        self.assertEqual(self.wait(clock, FakeProcess(clock), ready_at(clock, 250)), "ready")
        self.assertGreaterEqual(clock.now, 250)

    def test_a_process_that_ended_fails_at_once(self):
        for dies_at in (0.0, 5.0):
            with self.subTest(dies_at=dies_at):
                clock = FakeClock()
                with self.assertRaises(ProcessEnded) as ended:
                    self.wait(clock, FakeProcess(clock, dies_at=dies_at), ready_at(clock, 250))
                self.assertIn("the fake launcher ended while waiting for the page", str(ended.exception))
                self.assertLess(clock.now, dies_at + 1)

    def test_a_check_that_fails_because_the_process_ended_reports_the_end(self):
        clock = FakeClock()

        def check():
            raise ConnectionError("refused")

        with self.assertRaises(ProcessEnded) as ended:
            self.wait(clock, FakeProcess(clock, dies_at=0.0), check)
        self.assertIsInstance(ended.exception.__cause__, ConnectionError)
        # While the process runs, the check's own error is the answer.
        with self.assertRaises(ConnectionError):
            self.wait(clock, FakeProcess(clock), check)

    def test_a_live_process_ends_the_wait_when_it_stops_working_or_at_the_bound(self):
        cases = (
            ("stalled", 10.0, STALL + 10.0, "used no processor time for 60 s"),
            ("busy without the page", None, BOUND, "ran 300 s without it"),
        )
        for label, stalls_at, ends_at, message in cases:
            with self.subTest(label):
                clock = FakeClock()
                with self.assertRaises(TimeoutError) as timed_out:
                    self.wait(clock, FakeProcess(clock, stalls_at=stalls_at), ready_at(clock, 10_000))
                self.assertIn(message, str(timed_out.exception))
                self.assertGreaterEqual(clock.now, ends_at)
                self.assertLess(clock.now, ends_at + 2)


class WaitFor(unittest.TestCase):
    """A read of what the window draws only after an answer: the element missing (a script
    error), then an old value, then the one awaited."""

    @staticmethod
    def reads(*answers):
        answers = list(answers)

        def read():
            answer = answers.pop(0) if len(answers) > 1 else answers[0]
            if isinstance(answer, Exception):
                raise answer
            return answer
        return read

    def test_an_element_not_there_yet_and_an_old_value_are_waited_past(self):
        clock = FakeClock()
        missing = WebDriverError("null is not an object (evaluating 'document.querySelector(...).dataset')")
        read = self.reads(missing, "checking", "not-installed")
        self.assertEqual(wait_for_value(read, "not-installed", clock=clock, sleep=clock.sleep), "not-installed")
        read = self.reads(missing, [], ["a"], ["a", "b"])
        self.assertEqual(wait_for(read, lambda rows: len(rows) == 2, clock=clock, sleep=clock.sleep), ["a", "b"])

    def test_a_value_that_never_comes_fails_naming_the_last_read_after_a_generous_bound(self):
        for answer, told in (("installed", "'installed'"), (WebDriverError("no such element"), "no such element")):
            with self.subTest(told):
                clock = FakeClock()
                with self.assertRaises(AssertionError) as failed:
                    wait_for_value(self.reads(answer), "not-installed", timeout=1, what="the chip",
                                   clock=clock, sleep=clock.sleep)
                self.assertIn("timed out waiting for the chip", str(failed.exception))
                self.assertIn(told, str(failed.exception))
                self.assertGreaterEqual(clock.now, MIN_WAIT)

    def test_an_error_other_than_the_pages_is_not_swallowed(self):
        clock = FakeClock()
        with self.assertRaises(KeyError):
            wait_for_value(self.reads(KeyError("state")), "x", clock=clock, sleep=clock.sleep)


class ProcessTreeOnRealProcesses(unittest.TestCase):
    def test_progress_counts_a_working_child_and_alive_follows_the_process(self):
        # A shell whose child works: the shell itself uses next to no processor time.
        proc = subprocess.Popen(["sh", "-c", f'"{sys.executable}" -c "while True: pass"; :'], stderr=subprocess.DEVNULL)
        try:
            tree = ProcessTree(proc.pid, "sh")
            self.assertTrue(tree.alive())
            first = tree.progress()
            wait_until(lambda: tree.progress() > first, 60, what="the child's processor time to grow")
        finally:
            for child, _ in descendants(proc.pid):
                os.kill(child, signal.SIGKILL)
            proc.wait(30)
        self.assertFalse(tree.alive())
        self.assertFalse(ProcessTree(proc.pid, "gone").alive())


if __name__ == "__main__":
    unittest.main()
