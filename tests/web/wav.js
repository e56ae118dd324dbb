// 32-bit float WAV files, for the tests: written plainly, read with their chunks walked (a
// WAVE_FORMAT_EXTENSIBLE header too), 16-bit PCM read as libsndfile reads it (x / 32768).
"use strict";

function encodeFloat(channels, sampleRate) {
  const frames = channels[0].length, count = channels.length;
  const data = Buffer.alloc(frames * count * 4);
  for (let i = 0; i < frames; ++i) for (let c = 0; c < count; ++c) data.writeFloatLE(channels[c][i], 4 * (i * count + c));
  const header = Buffer.alloc(44);
  header.write("RIFF", 0); header.writeUInt32LE(36 + data.length, 4); header.write("WAVE", 8);
  header.write("fmt ", 12); header.writeUInt32LE(16, 16); header.writeUInt16LE(3, 20); header.writeUInt16LE(count, 22);
  header.writeUInt32LE(sampleRate, 24); header.writeUInt32LE(sampleRate * 4 * count, 28);
  header.writeUInt16LE(4 * count, 32); header.writeUInt16LE(32, 34);
  header.write("data", 36); header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

function decodeFloat(file) {
  if (file.toString("latin1", 0, 4) !== "RIFF" || file.toString("latin1", 8, 12) !== "WAVE") throw new Error("not a WAV file");
  let format = null, channels = 0, bits = 0, data = null;
  for (let at = 12; at + 8 <= file.length;) {
    const id = file.toString("latin1", at, at + 4), size = file.readUInt32LE(at + 4);
    if (id === "fmt ") {
      format = file.readUInt16LE(at + 8);
      channels = file.readUInt16LE(at + 10);
      bits = file.readUInt16LE(at + 22);
      if (format === 0xfffe) format = file.readUInt16LE(at + 32);
    } else if (id === "data") {
      data = file.subarray(at + 8, at + 8 + size);
    }
    at += 8 + size + (size & 1);
  }
  if (data === null || !((format === 3 && bits === 32) || (format === 1 && bits === 16))) {
    throw new Error("not a 32-bit float or 16-bit PCM WAV file");
  }
  const width = bits / 8, frames = Math.floor(data.length / (width * channels));
  const out = [];
  for (let c = 0; c < channels; ++c) {
    const channel = new Float32Array(frames);
    for (let i = 0; i < frames; ++i) {
      const o = width * (i * channels + c);
      channel[i] = bits === 32 ? data.readFloatLE(o) : data.readInt16LE(o) / 32768;
    }
    out.push(channel);
  }
  return out;
}

module.exports = { encodeFloat, decodeFloat };
