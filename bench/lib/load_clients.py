"""Concurrent clients that use the agent the way pages do, for a fixed time.

Each client keeps one connection and repeats: upload a PDF, prepare it (2-up with page numbers),
preview its first sheet, merge the preparation (the download), list the jobs, delete the
document. Prints the count of rounds and of replies that were not the expected ones.
Usage: load_clients.py PORT ORIGIN TOKEN CLIENTS SECONDS PDF_FILE
"""
import http.client
import json
import sys
import threading
import time
import uuid


def main():
    port, origin, token = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    clients, seconds, pdf_file = int(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
    with open(pdf_file, "rb") as f:
        pdf = f.read()
    headers = {"Origin": origin, "Authorization": "Bearer " + token}
    deadline = time.monotonic() + seconds
    counts = {"rounds": 0, "unexpected": 0}
    lock = threading.Lock()

    def call(connection, method, path, body=None, extra=None):
        connection.request(method, path, body=body, headers={**headers, **(extra or {})})
        reply = connection.getresponse()
        return reply.status, reply.read()

    def client():
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        rounds = unexpected = 0
        while time.monotonic() < deadline:
            try:
                boundary = uuid.uuid4().hex
                body = (b"--" + boundary.encode() + b"\r\nContent-Disposition: form-data; "
                        b"name=\"file\"; filename=\"load.pdf\"\r\nContent-Type: application/pdf"
                        b"\r\n\r\n" + pdf + b"\r\n--" + boundary.encode() + b"--\r\n")
                status, data = call(connection, "POST", "/api/documents", body,
                                    {"Content-Type": "multipart/form-data; boundary=" + boundary})
                if status != 201:
                    unexpected += 1
                    continue
                document = json.loads(data)["document"]["id"]
                settings = json.dumps({"settings": {"slides_per_page": 2,
                                                    "numbering_mode": "per_file"}})
                status, data = call(connection, "POST", "/api/documents/%s/prepare" % document,
                                    settings, {"Content-Type": "application/json"})
                if status == 201:
                    preparation = json.loads(data)["preparation"]["id"]
                    status, _ = call(connection, "GET",
                                     "/api/preparations/%s/pages/1?width=800" % preparation)
                    unexpected += status != 200
                    status, _ = call(connection, "POST", "/api/preparations/merge",
                                     json.dumps({"preparation_ids": [preparation]}),
                                     {"Content-Type": "application/json"})
                    unexpected += status != 200
                else:
                    unexpected += 1
                status, _ = call(connection, "GET", "/api/jobs")
                unexpected += status != 200
                status, _ = call(connection, "DELETE", "/api/documents/" + document)
                unexpected += status != 200
                rounds += 1
            except (OSError, http.client.HTTPException):
                unexpected += 1
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        connection.close()
        with lock:
            counts["rounds"] += rounds
            counts["unexpected"] += unexpected

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print("%d clients x %.0f s: %d rounds, %d unexpected replies"
          % (clients, seconds, counts["rounds"], counts["unexpected"]))


if __name__ == "__main__":
    main()
