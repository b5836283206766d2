// Signs in over HTTP and keeps a long poll open for what the server sends this browser.
(function () {
  "use strict";
  const status = document.getElementById("status");
  let session = null;

  function deviceIdentifier() {
    let id = localStorage.getItem("quillmoor.deviceIdentifier");
    if (!id) {
      id = crypto.randomUUID ? crypto.randomUUID() : String(Date.now()) + Math.random();
      localStorage.setItem("quillmoor.deviceIdentifier", id);
    }
    return id;
  }

  // Splits a poll body into its envelopes: each is preceded by its 4-byte big-endian length.
  function pollFrames(buffer) {
    const view = new DataView(buffer);
    const frames = [];
    for (let offset = 0; offset + 4 <= buffer.byteLength;) {
      const length = view.getUint32(offset);
      offset += 4;
      frames.push(new Uint8Array(buffer, offset, length));
      offset += length;
    }
    return frames;
  }

  async function poll() {
    while (session) {
      try {
        const response = await fetch("/poll", { headers: { Authorization: "Bearer " + session.token } });
        if (response.status === 401) {
          session = null;
          status.textContent = "Signed out.";
          return;
        }
        const frames = pollFrames(await response.arrayBuffer());
        if (frames.length) status.textContent = "Received " + frames.length + " message(s).";
      } catch (error) {
        await new Promise((resolve) => setTimeout(resolve, 2000));
      }
    }
  }

  document.getElementById("login").addEventListener("submit", async (event) => {
    event.preventDefault();
    const name = document.getElementById("deviceName").value;
    const password = document.getElementById("password").value;
    const credentials = btoa(unescape(encodeURIComponent(deviceIdentifier() + ":" + password)));
    const response = await fetch("/login", {
      method: "POST",
      headers: { Authorization: "Basic " + credentials, "Content-Type": "application/json" },
      body: JSON.stringify({ deviceName: name }),
    });
    const reply = await response.json();
    if (!reply.success) {
      status.textContent = reply.errorMessage;
      return;
    }
    session = reply;
    status.textContent = "Signed in to " + reply.serverName + ".";
    poll();
  });
})();
