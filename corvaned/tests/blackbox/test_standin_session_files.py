"""The stand-in's session-file, upload and transcription routes behind the
real daemon: listings and file bytes of a session (ids and names arrive as one
percent-encoded segment each, and no name reaches outside the session's
folder), uploads stored under names of our own, and multipart speech."""
import base64
import os
import unittest
import urllib.parse

from harness import ModuleCase, SharedDaemon, ready_daemon


def start(shared):
    shared.files = os.path.join(shared.tmp, "files")
    shared.uploads = os.path.join(shared.tmp, "uploads")
    for task, names in (("_shared", ["report.md"]), ("own-task", ["notes.txt"])):
        os.makedirs(os.path.join(shared.files, task, "deliverables"))
        os.makedirs(os.path.join(shared.files, task, "artifacts"))
        for n in names:
            with open(os.path.join(shared.files, task, "deliverables", n), "w") as f:
                f.write("# %s\n" % n)
    with open(os.path.join(shared.files, "_shared", "artifacts", "my data.csv"), "w") as f:
        f.write("a,b\n1,2\n")
    with open(os.path.join(shared.files, "secret.txt"), "w") as f:
        f.write("outside")
    return ready_daemon(env={"CRV_STANDIN_SESSION_FILES": shared.files, "CRV_STANDIN_UPLOADS": shared.uploads,
                             "CRV_STANDIN_TEST_ROUTES": "1"})


Shared = SharedDaemon(start)
tearDownModule = Shared.close


class Case(ModuleCase):
    shared = Shared


class SessionFiles(Case):
    def test_listing_of_a_session_with_a_run(self):
        status, _, body = self.json("GET", "/api/apps/workflows/any-task/files?run=r7")
        self.assertEqual(status, 200, body)
        self.assertEqual(body["run_name"], "r7")
        self.assertEqual([f["name"] for f in body["deliverables"]], ["report.md"])
        csv = body["artifacts"][0]
        self.assertEqual((csv["name"], csv["ext"], csv["size"]), ("my data.csv", "csv", 8))
        self.assertRegex(csv["modified_at"], r"^\d{4}-\d\d-\d\dT")

    def test_a_session_with_its_own_folder_and_an_encoded_id(self):
        self.assertEqual(self.json("GET", "/api/apps/workflows/own-task/files")[2]["deliverables"][0]["name"], "notes.txt")
        # "a/b" arrives as one segment and is not split into a longer path
        status, _, body = self.json("GET", "/api/apps/workflows/a%2Fb/files")
        self.assertEqual(status, 200)
        self.assertEqual(body["deliverables"][0]["name"], "report.md")
        calls = self.json("GET", "/api/_test/calls")[2]
        self.assertIn("/api/apps/workflows/a%2Fb/files", [c["path"] for c in calls["calls"]])

    def test_missing_sessions_and_files_answer_404(self):
        self.assertEqual(self.json("GET", "/api/apps/workflows/missing-1/files")[0], 404)
        self.assertEqual(self.json("GET", "/api/apps/workflows/t/files/deliverables/nope.md")[0], 404)
        self.assertEqual(self.json("GET", "/api/apps/workflows/t/files/other/report.md")[0], 404)

    def test_file_bytes_with_type_and_download(self):
        status, head, body = self.d.request("GET", "/api/apps/workflows/t/files/artifacts/my%20data.csv?run=r1")
        head = {k.lower(): v for k, v in head}
        self.assertEqual((status, body), (200, b"a,b\n1,2\n"))
        self.assertTrue(head["content-type"].startswith("text/csv"))
        self.assertNotIn("content-disposition", head)
        status, head, _ = self.d.request("GET", "/api/apps/workflows/t/files/artifacts/my%20data.csv?run=r1&download=1")
        head = {k.lower(): v for k, v in head}
        self.assertEqual(head["content-disposition"], "attachment; filename*=UTF-8''my%20data.csv")

    def test_no_name_or_id_leaves_the_session_folder(self):
        for path in ["/api/apps/workflows/t/files/deliverables/..%2F..%2Fsecret.txt",
                     "/api/apps/workflows/t/files/deliverables/%2E%2E",
                     "/api/apps/workflows/..%2F_shared/files/deliverables/..%2F..%2Fsecret.txt",
                     "/api/apps/workflows/..%2F..%2F/files"]:
            status, _, body = self.d.request("GET", path)
            self.assertNotEqual(body, b"outside", path)
            self.assertIn(status, (200, 404), path)


class Uploads(Case):
    def test_upload_is_stored_under_a_name_of_our_own(self):
        data = b"\x89PNG fake image bytes"
        status, _, body = self.json("POST", "/api/artifact/upload",
                                    {"base64": base64.b64encode(data).decode(), "filename": "../../evil name.PNG", "mime": "image/png"})
        self.assertEqual(status, 200, body)
        self.assertEqual((body["ok"], body["filename"], body["mime"], body["size"]), (True, "../../evil name.PNG", "image/png", len(data)))
        self.assertRegex(body["stored_name"], r"^upload-[0-9a-f]{32}\.png$")
        with open(os.path.join(Shared.uploads, body["stored_name"]), "rb") as f:
            self.assertEqual(f.read(), data)
        # an extension that is not plain is left out of the name
        odd = self.json("POST", "/api/artifact/upload", {"base64": "", "filename": "x.t/../y", "mime": ""})[2]
        self.assertRegex(odd["stored_name"], r"^upload-[0-9a-f]{32}$")
        self.assertEqual(odd["mime"], "application/octet-stream")

    def test_bad_uploads(self):
        for body in [{"filename": "a.txt"}, {"base64": "!!!", "filename": "a.txt"}, {"base64": "", "filename": " "},
                     {"base64": 5, "filename": "a"}]:
            status, _, answer = self.json("POST", "/api/artifact/upload", body)
            self.assertEqual(status, 422, body)
            self.assertIsInstance(answer["detail"], list)
        status, _, _ = self.json("POST", "/api/artifact/upload", b"not json")
        self.assertEqual(status, 422)


class Transcribe(Case):
    def multipart(self, parts, boundary="----standin-boundary"):
        out = b""
        for name, filename, ctype, data in parts:
            disposition = 'form-data; name="%s"' % name + ('; filename="%s"' % filename if filename else "")
            out += b"--" + boundary.encode() + b"\r\nContent-Disposition: " + disposition.encode() + b"\r\n"
            if ctype:
                out += b"Content-Type: " + ctype.encode() + b"\r\n"
            out += b"\r\n" + data + b"\r\n"
        return out + b"--" + boundary.encode() + b"--\r\n", "multipart/form-data; boundary=" + boundary

    def test_multipart_audio_is_transcribed(self):
        body, ctype = self.multipart([("lang", None, None, b"en"), ("file", "speech.webm", "audio/webm", bytes(range(256)) * 8)])
        status, _, answer = self.json("POST", "/api/voice/transcribe", body, {"Content-Type": ctype})
        self.assertEqual((status, answer), (200, {"text": "Hello from the microphone"}))

    def test_bodies_without_audio_are_refused(self):
        no_file, ctype = self.multipart([("other", None, None, b"x")])
        empty, ctype2 = self.multipart([("file", "a.webm", "audio/webm", b"")])
        for body, content_type in [(no_file, ctype), (empty, ctype2), (b'{"file": 1}', "application/json"),
                                   (b"garbage", "multipart/form-data; boundary=zz")]:
            status, _, answer = self.json("POST", "/api/voice/transcribe", body, {"Content-Type": content_type})
            self.assertEqual(status, 422, (body[:40], answer))


if __name__ == "__main__":
    unittest.main()
