import shutil
import unittest
from unittest import mock

from standin_process import TOOL_DIR  # noqa: F401  (puts the tool on the path)

from standin import php_serialize
from standin.php_serialize import dumps, php_float

HAVE_PHP = shutil.which("php") is not None


class SerializeTest(unittest.TestCase):
    @unittest.skipUnless(HAVE_PHP, "php is not installed")
    def test_writes_what_php_writes(self):
        self.assertEqual(php_serialize.cross_check(), [])

    @unittest.skipUnless(HAVE_PHP, "php is not installed")
    def test_the_cross_check_notices_a_difference(self):
        with mock.patch.object(php_serialize, "CROSS_CHECK_CASES", ((1, "2"), ("a", '"a"'))):
            self.assertEqual(php_serialize.cross_check(), ["2: php b'i:2;', ours b'i:1;'"])

    def test_records_and_lists(self):
        self.assertEqual(dumps({"id": "7", "port": 11235, "ok": True}),
                         b'a:3:{s:2:"id";s:1:"7";s:4:"port";i:11235;s:2:"ok";b:1;}')
        self.assertEqual(dumps([None, 1.0]), b"a:2:{i:0;N;i:1;d:1;}")
        self.assertEqual(dumps("\u00e9"), b's:2:"\xc3\xa9";')  # the length counts bytes
        self.assertEqual(php_float(1e17), "1.0E+17")
        self.assertEqual(php_float(-0.000015), "-1.5E-5")
        self.assertEqual(php_float(0.00015), "0.00015")

    def test_refuses_what_php_cannot_hold(self):
        for value in ({1.5: "x"}, {True: "x"}, {None: 1}, {1, 2}, object(), 2**63, -(2**63) - 1):
            with self.subTest(value=value):
                with self.assertRaises((TypeError, OverflowError)):
                    dumps(value)


if __name__ == "__main__":
    unittest.main()
