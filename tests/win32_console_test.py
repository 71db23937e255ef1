"""The Win32 console backend under Wine: cells and colours as the console holds them, keys from console
input events, the line input's type-ahead rule and Ctrl-C. Drives win32_console_probe.exe in a pty.

Usage: python3 win32_console_test.py <path of win32_console_probe.exe>   (WINEPREFIX set by the caller)
"""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from win32_pty import WinePty, windows_path  # noqa: E402

PROBE = None


class ProbeRun:
    """One run of the probe in a given mode, with its report file."""

    def __init__(self, mode):
        self.folder = tempfile.mkdtemp(prefix="quillbox-win32-console-")
        self.report_path = os.path.join(self.folder, "report.txt")
        self.session = WinePty(PROBE, [windows_path(self.report_path), mode], cwd=self.folder)

    def report(self):
        """The report's finished lines (a line still being written is left for the next look)."""
        try:
            with open(self.report_path, encoding="latin-1") as f:
                text = f.read()
        except OSError:
            return []
        return text[: text.rfind("\n") + 1].splitlines()

    def wait_for_line(self, prefix, seconds=60):
        return self.session.wait_for(lambda: any(l.startswith(prefix) for l in self.report()), seconds)

    def line(self, prefix):
        for l in self.report():
            if l.startswith(prefix):
                return l[len(prefix):].strip()
        return None

    def close(self):
        self.session.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class ConsoleScreenTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        run = ProbeRun("screen")
        try:
            finished = run.wait_for_line("done")
            cls.status = run.session.wait_exit(30)
            cls.lines = run.report()
            cls.finished = finished
        finally:
            run.close()
        cls.text = {}
        cls.attr = {}
        for l in cls.lines:
            kind, _, rest = l.partition(" ")
            if kind in ("text", "attr"):
                row, _, hexes = rest.partition(" ")
                (cls.text if kind == "text" else cls.attr)[int(row)] = bytes.fromhex(hexes)

    def value(self, prefix):
        for l in self.lines:
            if l.startswith(prefix + " "):
                return l[len(prefix) + 1:]
        self.fail("no %r in the report: %r" % (prefix, self.lines[:5]))

    def test_probe_ran_to_the_end(self):
        self.assertTrue(self.finished, self.lines)
        self.assertEqual(self.status, 0)

    def test_size_is_the_screen_buffer_and_start_colours_the_cell_under_the_cursor(self):
        self.assertEqual(self.value("size"), "80 25")
        self.assertEqual(self.value("start"), "14 1")  # yellow on blue, put there before start-up

    def test_every_cell_and_colour_in_the_console_matches_the_model(self):
        self.assertEqual(self.value("differing"), "0", [l for l in self.lines if l.startswith("cell ")])

    def test_start_screen_product_line_reads_win32_in_its_colours(self):
        row = self.text[7]
        self.assertEqual(row[25:43], b"Quillbox For Win32")
        self.assertEqual(set(self.attr[7][25:38]), {0x0F})  # "Quillbox For " white on black
        self.assertEqual(set(self.attr[7][38:43]), {0x09})  # "Win32" light blue on black

    def test_frame_blocks_are_cp437_glyphs_in_red_shades(self):
        self.assertEqual(self.text[1][0:3], bytes([0xDC, 0xDC, 0xDC]))
        self.assertEqual(list(self.attr[1][0:3]), [0x0C, 0x0C, 0x04])
        self.assertEqual(self.text[2][0], 0xB2)
        self.assertEqual(self.attr[2][0], 0x4C)  # dark shade, light red on red
        self.assertEqual(self.text[22][0:2], bytes([0xDF, 0xDF]))

    def test_cursor_stands_where_the_model_has_it(self):
        shown, _, model = self.value("cursor").partition(" model ")
        self.assertEqual(shown, model)

    def test_hide_keeps_the_shape_and_show_brings_it_back(self):
        size, visible = self.value("shape").split()
        self.assertEqual(visible, "1")
        self.assertEqual(self.value("hidden").split(), [size, "0"])
        self.assertEqual(self.value("shown").split(), [size, "1"])


class ConsoleKeysTest(unittest.TestCase):
    def keys_read(self, mode, sent):
        """What the probe in mode reads from the keys sent one by one, a pause after each."""
        run = ProbeRun(mode)
        try:
            self.assertTrue(run.wait_for_line("ready"), run.report())
            for key in sent:
                run.session.send(key)
                run.session.pump(0.3)
            self.assertTrue(run.wait_for_line(mode, 30), run.report())
            self.assertEqual(run.session.wait_exit(30), 0)
            return run.line(mode)
        finally:
            run.close()

    def test_cursor_keys_give_zero_then_scan_code_and_characters_their_code(self):
        # Up: 0, a held code, 72; then "x"; then Down: 0, 80.
        self.assertEqual(self.keys_read("keys", (b"\x1b[A", b"x", b"\x1bOB")), "0 1 72 120 0 80")

    def test_alt_and_a_letter_give_zero_then_the_letter_scan_code(self):
        # Alt+V: 0, 47; Alt+Shift+D: 0, 32; then "x". (Wine's terminal input makes an ESC and whatever
        # follows it, however late, one Alt key: a lone Escape cannot be told from the terminal here.)
        self.assertEqual(self.keys_read("altkeys", (b"\x1bv", b"\x1bD", b"x")), "0 47 0 32 120")

    def test_line_input_throws_away_keys_typed_ahead(self):
        run = ProbeRun("line")
        try:
            self.assertTrue(run.wait_for_line("ready"), run.report())
            run.session.send(b"abc")  # typed before line input starts
            self.assertTrue(run.wait_for_line("typed"), run.report())
            self.assertGreaterEqual(int(run.line("typed")), 6, "the typed keys never reached the console")
            # The probe reports each time line input has thrown the keys typed ahead away; a key typed after
            # that is the one it waits for. Typed earlier it would be type-ahead and thrown away as well.
            self.assertTrue(run.wait_for_line("discarded 1"), run.report())
            seen = len(run.session.text())
            run.session.send(b"d")
            self.assertTrue(run.wait_for_line("discarded 2"), run.report())
            run.session.send(b"\r")
            self.assertTrue(run.wait_for_line("line"), run.report())
            self.assertEqual(run.line("line"), "[d]")
            self.assertEqual(run.session.wait_exit(30), 0)
            self.assertIn("d", run.session.text()[seen:])  # echoed
        finally:
            run.close()

    def test_ctrl_c_ends_the_program_at_once(self):
        run = ProbeRun("ctrlc")
        try:
            self.assertTrue(run.wait_for_line("ready"), run.report())
            run.session.send(b"\x03")  # the terminal's SIGINT, whatever the program is doing
            status = run.session.wait_exit(30)
            self.assertIsNotNone(status, "still running after Ctrl-C")
            self.assertNotIn("not ended", run.report())
        finally:
            run.close()


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
