"""Unit tests of fyrn-batch's parts: option parsing, job planning, the job's
pipe, the result line, the logins, the frame counter and the default
decoder's choice of format. Run by CTest as batch.unit:

    python3 tests/batch/unit_test.py BUILD_DIR

BUILD_DIR holds fyrn-batch with its job script and counter beside it."""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build")


def load_batch():
    path = os.path.join(BUILD, "fyrn-batch")
    loader = importlib.machinery.SourceFileLoader("fyrn_batch", path)
    spec = importlib.util.spec_from_loader("fyrn_batch", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


fb = load_batch()


def parse(*argv):
    return fb.parse_args(list(argv))


class OptionParsing(unittest.TestCase):
    def test_values_in_every_spelling(self):
        for argv, key, value in [
            (["-o", "out"], "outdir", "out"),
            (["-oout"], "outdir", "out"),
            (["--output=out"], "outdir", "out"),
            (["-o", "out", "-j", "4"], "jobs", 4),
            (["-o", "out", "-j4"], "jobs", 4),
            (["-o", "out", "--jobs=4"], "jobs", 4),
            (["-o", "out", "-S", "a,,b", "--sshlogin=c"], "sshlogins", ["a", "b", "c"]),
            (["-o", "out", "-S", "2/ssh -p 2222 -i key u@h"], "sshlogins", ["2/ssh -p 2222 -i key u@h"]),
            (["-o", "out", "--ext", ".y4m"], "ext", "y4m"),
            (["-o", "out", "--decode", "cat {in}"], "decode", "cat {in}"),
            (["-o", "out", "--resume", "--dry-run"], "resume", True),
            (["-o", "out", "--resume", "--dry-run"], "dry_run", True),
        ]:
            with self.subTest(argv=argv):
                o = parse(*argv, "a.mkv", "--", "-f", "toonclean")
                self.assertEqual(getattr(o, key), value)
                self.assertEqual(o.inputs, ["a.mkv"])
                self.assertEqual(o.fyrn_args, ["-f", "toonclean"])

    def test_inputs_and_fyrn_arguments(self):
        o = parse("a.mkv", "-o", "out", "-", "b c.mkv", "--", "--resume", "-o", "x")
        self.assertEqual(o.inputs, ["a.mkv", "-", "b c.mkv"])
        self.assertEqual(o.fyrn_args, ["--resume", "-o", "x"])
        self.assertFalse(o.resume)

    def test_help_and_version_before_anything_else(self):
        self.assertIs(parse("-h", "--bogus"), fb.HELP)
        self.assertIs(parse("-o", "out", "--help"), fb.HELP)
        self.assertEqual(parse("--version"), "fyrn-batch (fyrnwork) 0.2\n")

    def test_mistakes(self):
        for argv, message in [
            ([], "Missing output directory (-o OUTDIR)"),
            (["-o", "out", "a"], "Missing '--' before the fyrn filter arguments"),
            (["-o", "out", "--"], "Missing input files"),
            (["-o"], "Missing value after '-o'"),
            (["-o", ""], "Empty output directory"),
            (["-o", "out", "-j", "0", "a", "--"], "Invalid job count: '0'"),
            (["-o", "out", "-j", "+1", "a", "--"], "Invalid job count: '+1'"),
            (["-o", "out", "--ext", "a/b", "a", "--"], "Invalid extension: 'a/b'"),
            (["-o", "out", "--resume=1", "a", "--"], "Invalid option: '--resume=1'"),
            (["-o", "out", "--help=1", "a", "--"], "Invalid option: '--help=1'"),
            (["-o", "out", "-x", "a", "--"], "Invalid option: '-x'"),
            (["-o", "out", "-S", ",", "a", "--"], "Missing host after '-S'"),
            (["-o", "out", "--encode", " ", "a", "--"], "Empty command after '--encode'"),
            (["-o", "out", "-S", "h", "--sshloginfile", "f", "a", "--"],
             "Use either -S or --sshloginfile, not both"),
        ]:
            with self.subTest(argv=argv):
                with self.assertRaises(fb.UsageError) as caught:
                    parse(*argv)
                self.assertEqual(str(caught.exception), message)

    def test_help_lists_every_option_of_the_table(self):
        section = fb.HELP.split("\nOPTIONS:\n", 1)[1].split("\n\n", 1)[0]
        heads = [line.split(" - ", 1)[0] for line in section.split("\n") if not line.startswith("    ")]
        self.assertEqual(heads, ["|".join(o.names) + (f" {o.value}" if o.value else "")
                                 for o in fb.OPTIONS])
        for option in fb.OPTIONS:
            for name in option.names:
                self.assertIs(fb.OPTION_BY_NAME[name], option)


class Planning(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        for name in ("a/ep1.mkv", "b/ep1.avi", "a/ep2.Y4M", "a/two\nlines.mkv", "a/\udcff.mkv",
                     "a/.fyrn-batch-run.x.mkv", "out.mkv"):
            path = os.path.join(self.dir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "wb").close()

    def plan(self, *args):
        argv = [a if a.startswith("-") else os.path.join(self.dir, a) for a in args]
        return fb.plan_jobs(parse(*argv, "--", "-f", "toonclean"))

    def problems(self, *args):
        with self.assertRaises(fb.Failure) as caught:
            self.plan(*args)
        return [m.replace(self.dir + "/", "") for m in caught.exception.messages]

    def test_jobs_in_order_with_their_kind(self):
        jobs = self.plan("-o", "out", "a/ep1.mkv", "a/ep2.Y4M", "a/\udcff.mkv")
        self.assertEqual([(j.index, j.stem, j.how) for j in jobs],
                         [(0, "ep1", "decode"), (1, "ep2", "read"), (2, "\udcff", "decode")])
        self.assertEqual(jobs[2].path, os.path.join(self.dir, "a/\udcff.mkv"))
        # With a decoder of the user's, every input goes through it.
        jobs = self.plan("-o", "out", "--decode", "cat {in}", "a/ep2.Y4M")
        self.assertEqual(jobs[0].how, "decode")

    def test_clashes(self):
        self.assertEqual(self.problems("-o", "out", "a/ep1.mkv", "b/ep1.avi"),
                         [f"Inputs 'a/ep1.mkv' and 'b/ep1.avi' would both be "
                          f"written to 'out/ep1.mkv'"])
        self.assertEqual(self.problems("-o", ".", "out.mkv"),
                         [f"The output of 'out.mkv' would replace the input itself"])
        self.assertEqual(self.problems("-o", "out", "a/.fyrn-batch-run.x.mkv"),
                         [f"The output of 'a/.fyrn-batch-run.x.mkv' would take a name "
                          "that fyrn-batch keeps for its own files"])
        self.assertEqual(self.problems("-o", "out", "-S", "h", "a/two\nlines.mkv"),
                         [f"Input 'a/two\nlines.mkv' has a newline in its name, which "
                          "can't be sent to the other machines"])
        self.assertEqual(self.problems("-o", "out", "a/none.mkv", "a/gone.mkv"),
                         [f"Can't read input 'a/none.mkv'",
                          f"Can't read input 'a/gone.mkv'"])

    def test_pipes(self):
        def pipe(*args, how="decode"):
            return fb.Pipe(parse("-o", "out", *args, "a", "--", "-f", "toonclean"), how)

        p = pipe()
        self.assertEqual(p.labels, "the decoder|fyrn|counter|the encoder")
        self.assertIn('"$fyrn" -i y4m -f toonclean -o y4m | count_frames | ', p.text)
        # fyrn writes a y4m output itself.
        p = pipe("--ext", "y4m", how="read")
        self.assertEqual(p.text, '"$fyrn" -i y4m -f toonclean -o y4m <"$in" >"$out"')
        self.assertEqual((p.labels, p.counted), ("fyrn", False))
        # The dry run counts nothing.
        p = fb.Pipe(parse("-o", "out", "a", "--"), "decode", counted=False)
        self.assertNotIn("count_frames", p.text)
        p = pipe("--decode", "cat '{in}'", "--encode", "x264 -o \"{out}\" -; echo done")
        self.assertEqual(p.text, 'cat "$in" </dev/null | "$fyrn" -i y4m -f toonclean -o y4m | count_frames'
                         ' | { x264 -o "$out" -; echo done\n}')
        p = pipe("--decode", "cat", "--encode", "cat")
        self.assertEqual(p.text, 'cat <"$in" | "$fyrn" -i y4m -f toonclean -o y4m | count_frames | cat >"$out"')

    def test_timecodes_get_the_job_file(self):
        words, found = fb.timecodes_words(["-f", "tooncine:match=1,timecodes=x.tc,hybrid=1", "-v"], '"$tc"')
        self.assertTrue(found)
        self.assertEqual(words, ["-f", "tooncine:match=1,timecodes=" + '"$tc"' + ",hybrid=1", "-v"])


class Logins(unittest.TestCase):
    def test_names_and_counts(self):
        o = parse("-o", "out", "-S", "8/render1,u@render2,:,ssh -p 2222 -i k u@h,3/ssh -p 1 h", "a", "--")
        self.assertEqual(fb.login_names(o), ["render1", "u@render2", ":", "ssh -p 2222 -i k u@h",
                                              "ssh -p 1 h"])
        self.assertEqual(fb.login_slots(o), {"render1": 8, "ssh -p 1 h": 3})
        cores = {"render1": 32, "u@render2": 4, ":": 16, "ssh -p 2222 -i k u@h": 12, "ssh -p 1 h": 2}
        logins, slots = fb.counted_logins(o, cores)
        self.assertEqual(logins, ["8/render1", "4/u@render2", ":", "8/ssh -p 2222 -i k u@h",
                                  "3/ssh -p 1 h"])
        self.assertEqual(slots, {"render1": 8, "u@render2": 4, "ssh -p 2222 -i k u@h": 8, "ssh -p 1 h": 3})
        self.assertTrue(fb.sends_files(o))
        self.assertTrue(fb.uses_this_machine(o))

    def test_this_machine_alone_sends_nothing(self):
        for logins in (":", "4/:", ":,:"):
            o = parse("-o", "out", "-S", logins, "a", "--")
            self.assertTrue(o.remote)
            self.assertFalse(fb.sends_files(o))


class ResultLines(unittest.TestCase):
    def test_fields_whatever_the_login(self):
        for line, expected in [
            (b"\x1efyrn-batch-result ok 1234 :", ("ok", 1234, ":")),
            (b"\x1efyrn-batch-result failed 0 ssh -i /k ey -p 22 root@h",
             ("failed", 0, "ssh -i /k ey -p 22 root@h")),
            (b"\x1efyrn-batch-result ok 7 u@h\xff", ("ok", 7, "u@h\udcff")),
        ]:
            with self.subTest(line=line):
                self.assertEqual(fb.parse_result(line), expected)
        for line in (b"\x1efyrn-batch-result ok 12", b"\x1efyrn-batch-result ok -i :",
                     b"\x1efyrn-batch-result maybe 1 :", b"fyrn-batch-result ok 1 :"):
            with self.subTest(line=line):
                self.assertIsNone(fb.parse_result(line))

    def test_causes(self):
        said = b"x\nError writing trailer: No space left on device\n"
        self.assertEqual(fb.system_cause(said, "out"), "No space left on device in 'out'")
        self.assertEqual(fb.system_cause(said, None), "No space left on device")
        self.assertEqual(fb.system_cause(b"Permission denied\n", "out"), "Permission denied")
        self.assertIsNone(fb.system_cause(b"all well\n", "out"))


class Counter(unittest.TestCase):
    """The frame counter between fyrn and the output."""

    def run_counter(self, data, out):
        counts = os.path.join(self.dir, "counts")
        proc = subprocess.run([sys.executable, "-S", os.path.join(BUILD, "fyrn-batch-count.py"), counts],
                              input=data, stdout=out, stderr=subprocess.PIPE)
        return proc.returncode, proc.stderr, counts

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def test_counts_what_it_passes(self):
        data = b"YUV4MPEG2 W2 H2\n" + b"FRAME\n" + b"x" * 6 + b"FRAME\n" + b"y" * 6
        with open(os.path.join(self.dir, "out"), "wb") as out:
            status, said, counts = self.run_counter(data, out)
        self.assertEqual((status, said), (0, b""))
        with open(os.path.join(self.dir, "out"), "rb") as f:
            self.assertEqual(f.read(), data)
        with open(counts, "rb") as f:
            self.assertEqual(f.read(), b"YUV4MPEG2 W2 H2\n24\n")

    def test_names_a_failed_write(self):
        with open("/dev/full", "wb") as out:
            status, said, _ = self.run_counter(b"YUV4MPEG2 W2 H2\n" + b"z" * 100000, out)
        self.assertEqual((status, said), (2, b"[fyrn-batch] Error: Can't write the output: "
                                              b"No space left on device!\n"))

    def test_a_reader_that_stops(self):
        counts = os.path.join(self.dir, "counts")
        proc = subprocess.Popen([sys.executable, "-S", os.path.join(BUILD, "fyrn-batch-count.py"), counts],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdout.close()
        try:
            proc.stdin.write(b"YUV4MPEG2 W2 H2\n" + b"z" * (1 << 22))
        except BrokenPipeError:
            pass
        proc.stdin.close()
        self.assertEqual((proc.wait(), proc.stderr.read()), (1, b""))
        proc.stderr.close()


def job_function(name):
    """A function of the job script, as shell text."""
    with open(os.path.join(BUILD, "fyrn-batch-job.sh")) as f:
        lines = f.read().split("\n")
    start = lines.index(f"{name}() {{")
    return "\n".join(lines[start:lines.index("}", start) + 1])


class FrameSizes(unittest.TestCase):
    """The bytes of a y4m frame by its header, which the output check
    counts frames with."""

    def test_table(self):
        script = job_function("y4m_record") + '\ny4m_record "$1"'
        for header, size in [
            ("YUV4MPEG2 W64 H48 F25:1 Ip C420jpeg", 6 + 64 * 48 * 3 // 2),
            ("YUV4MPEG2 W5 H3 F25:1", 6 + 15 + 2 * 3 * 2),
            ("YUV4MPEG2 W6 H2 C422", 6 + 12 + 2 * 3 * 2),
            ("YUV4MPEG2 W9 H2 C411", 6 + 18 + 2 * 3 * 2),
            ("YUV4MPEG2 W4 H4 C444 XCOLORRANGE=FULL", 6 + 48),
            ("YUV4MPEG2 W4 H4 Cmono", 6 + 16),
            ("YUV4MPEG2 W4 H4 C420p10", 6 + 2 * 24),
            ("YUV4MPEG2 W4 H4 C422p12", 6 + 2 * 32),
            ("YUV4MPEG2 W4 H4 C444p16", 6 + 2 * 48),
            ("YUV4MPEG2 W4 H4 C420p9", 6 + 2 * 24),
            ("YUV4MPEG2 W4 H4 Cmono16", 6 + 2 * 16),
            ("YUV4MPEG2 W4 H4 C420paldv", 6 + 24),
            ("YUV4MPEG2 Wx H4", ""),
            ("RIFF W4 H4", ""),
        ]:
            with self.subTest(header=header):
                said = subprocess.run(["bash", "-c", script, "test", header], capture_output=True,
                                      text=True, check=True).stdout.strip()
                self.assertEqual(said, str(size))


@unittest.skipUnless(shutil.which("ffprobe"), "ffprobe is needed")
class NearestFormat(unittest.TestCase):
    """The default decoder's choice, with a stand-in fyrn that reads the
    formats it is told of (raw imports at some depths)."""

    def nearest(self, source, reads):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        stand_in = os.path.join(work, "fyrn")
        with open(stand_in, "w") as f:
            f.write('#!/bin/sh\n[ "$1" = -t ] && [ "$2" = -i ] || exit 1\n'
                    'case " $FAKE_READS " in *" $3 "*) exit 0 ;; esac\nexit 1\n')
        os.chmod(stand_in, 0o755)
        env = {**os.environ, "FYRN_BATCH_FYRN": stand_in, "PARALLEL_SSHLOGIN": ":",
               "FAKE_READS": " ".join(r.replace("p", "p:w=16,h=16", 1) for r in reads)}
        with open(os.path.join(BUILD, "fyrn-batch-job.sh")) as f:
            script = f.read()
        return subprocess.run(["bash", "-c", script, "fyrn-batch-job", "nearest", source], env=env,
                              capture_output=True, text=True, check=True).stdout.strip()

    EIGHT = ["422p", "411p", "444p"]
    DEEP = EIGHT + [f"{g}p,bits={b}" for g in ("420", "422", "444") for b in (10, 12, 14, 16)]

    def test_table(self):
        for source, eight, deep in [
            ("yuv420p", "yuv420p", "yuv420p"),
            ("yuvj422p", "yuv422p", "yuv422p"),
            ("yuv420p10le", "yuv420p", "yuv420p10le"),
            ("yuv422p10be", "yuv422p", "yuv422p10le"),
            ("yuv420p9le", "yuv420p", "yuv420p10le"),
            ("yuv444p12le", "yuv444p", "yuv444p12le"),
            ("yuv422p14le", "yuv422p", "yuv422p14le"),
            ("yuv420p16le", "yuv420p", "yuv420p16le"),
            ("p010le", "yuv420p", "yuv420p10le"),
            ("y210le", "yuv422p", "yuv422p10le"),
            ("yuv440p", "yuv444p", "yuv444p"),
            ("yuv410p", "yuv420p", "yuv420p"),
            ("uyyvyy411", "yuv411p", "yuv411p"),
            ("bgr0", "yuv444p", "yuv444p"),
            ("rgb48le", "yuv444p", "yuv444p16le"),
            ("gbrpf32le", "yuv444p", "yuv444p16le"),
            ("pal8", "yuv444p", "yuv444p"),
            ("gray", "yuv420p", "yuv420p"),
            ("gray10le", "yuv420p", "yuv420p10le"),
            ("", "yuv420p", "yuv420p"),
        ]:
            with self.subTest(source=source):
                self.assertEqual(self.nearest(source, self.EIGHT), eight)
                self.assertEqual(self.nearest(source, self.DEEP), deep)

    def test_fallbacks(self):
        # A fyrn of 4:2:0 alone; one of 4:2:0 at all depths but 4:4:4 at 8.
        self.assertEqual(self.nearest("yuv444p10le", []), "yuv420p")
        self.assertEqual(self.nearest("yuv444p10le", ["420p,bits=10", "444p"]), "yuv444p")
        self.assertEqual(self.nearest("yuv444p10le", ["420p,bits=10"]), "yuv420p10le")


if __name__ == "__main__":
    unittest.main()
