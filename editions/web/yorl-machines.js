// yorl-machines.js: the Yorl machines in WebAssembly, for a page, a Node program or an
// AudioWorkletProcessor alike. No framework, no module system, nothing fetched: every machine's
// module is carried below (base64), so that a page that loads this file works from file:// too.
//
//   YorlMachines.list();                            // [{id, plugin}], the build's list, nothing instantiated
//   const types = YorlMachines.load();              // one type per machine, in the list's order
//   const echo = YorlMachines.find("Yorl Sprunde"); // by plug-in name, descriptor name or id; only its module
//   const machine = echo.create({samplesPerTick: 5512});
//   machine.apply(echo.setting("slap").values);     // or {"Delta T": 16384}; the rest left as it is
//   machine.process(samples);                       // a Float32Array, in place
//   machine.texts();                                // the machine's own texts
//   const block = machine.block(128);               // the module's own samples: fill, run, read, no copy
//   machine.run(128, YorlMachines.ModeInput | YorlMachines.ModeOutput);
//   const chain = new YorlMachines.Chain([{type: filter}, {type: echo, bypass: true}], {samplesPerTick: 5512});
//   chain.process(input, output);                   // input -> each machine in turn -> wet/dry mix -> output
//
// A module is compiled and instantiated when a type of it is first asked for, so that a scope (an
// AudioWorklet's) holds only the modules of the machines it runs.
//
// A machine is driven as the host drives it: created, its timing and services given, initialised;
// before each ApplyParameters every field of its value block is written, a new value or the
// parameter's no-change value; ProcessBlock works in place. Same sources, same bits as the DLLs.
(function yorlMachinesLibrary(root) {
  "use strict";

  const modules = /*@MODULES@*/[];

  const ModeInput = 1;
  const ModeOutput = 2;
  const MaximumTickSamples = 1048576;  // as yorl-host takes --tick-samples
  const MaximumChannels = 1024;        // of a rack

  // The checks every public call makes before it changes anything: a TypeError for an argument of
  // the wrong kind, a RangeError for one out of range, an Error for a machine used after destroy().
  function shown(value) {
    if (typeof value === "string") return JSON.stringify(value);
    if (typeof value === "bigint") return value + "n";
    if (Array.isArray(value)) return "an array";
    if (value !== null && typeof value === "object") return value.constructor && value.constructor.name ? "a " + value.constructor.name : "an object";
    return String(value);
  }
  // `value`, a whole number from `low` to `high`; a JS number only.
  function whole(value, low, high, what) {
    if (typeof value !== "number") throw new TypeError(what + " is a whole number from " + low + " to " + high + ", not " + shown(value));
    if (!Number.isInteger(value) || value < low || value > high) {
      throw new RangeError(what + " is a whole number from " + low + " to " + high + ", not " + shown(value));
    }
    return value;
  }
  const tickLength = (value, what) => whole(value, 1, MaximumTickSamples, what || "samplesPerTick");
  // An options object's tick length: 5512 samples unless given.
  const tickOption = (options) => (options.samplesPerTick === undefined ? 5512 : tickLength(options.samplesPerTick));
  const modeOf = (mode) => (mode === undefined ? ModeInput | ModeOutput : whole(mode, 0, ModeInput | ModeOutput, "the mode"));
  function options0(options, what) {
    if (options === undefined || options === null) return {};
    if (typeof options !== "object" || Array.isArray(options)) throw new TypeError(what + "'s options are an object, not " + shown(options));
    return options;
  }
  function samplesOf(samples, what) {
    if (!(samples instanceof Float32Array)) throw new TypeError(what + " is a Float32Array, not " + shown(samples));
    return samples;
  }
  // A name as yorl-host compares it: without regard to (ASCII) case, spaces, tabs, dashes or underscores.
  const looseName = (name) => name.replace(/[ \t_-]/g, "").replace(/[A-Z]/g, (c) => c.toLowerCase());
  // The one entry of `list` whose `key` is `name`: the exact name first, then a loose match that is
  // the only one; null when there is none (or more than one).
  function byName(list, key, name, what) {
    if (typeof name !== "string") throw new TypeError(what + " is a string, not " + shown(name));
    const exact = list.find((x) => x[key] === name);
    if (exact) return exact;
    const loose = looseName(name);
    const matches = list.filter((x) => typeof x[key] === "string" && looseName(x[key]) === loose);
    return matches.length === 1 ? matches[0] : null;
  }
  // A value as the host takes it: a whole number (or a string of decimal digits, as yorl-host's
  // --set takes one) within the parameter's range.
  function valueOf(p, v) {
    const range = p.name + " takes a whole number from " + p.min + " to " + p.max + ", not " + shown(v);
    let n = v;
    if (typeof v === "string" && /^[ ]*[-+]?[0-9]+[ ]*$/.test(v)) n = Number(v);
    if (typeof n !== "number") throw new TypeError(range);
    if (!Number.isInteger(n) || n < p.min || n > p.max) throw new RangeError(range);
    return n;
  }
  // `values` for `type` as raw values, one per parameter, null for no change: null or undefined (no
  // change at all), an array by index (null or undefined entries: no change) or an object by name
  // (names matched as yorl-host matches them; an unknown name refused).
  function rawValues(type, values) {
    const parameters = type.descriptor.parameters;
    const raw = parameters.map(() => null);
    if (values === undefined || values === null) return raw;
    if (Array.isArray(values)) {
      if (values.length > parameters.length) {
        throw new RangeError(type.plugin + " has " + parameters.length + " parameters, not " + values.length + " values");
      }
      parameters.forEach((p, i) => {
        if (values[i] !== undefined && values[i] !== null) raw[i] = valueOf(p, values[i]);
      });
      return raw;
    }
    if (typeof values !== "object") throw new TypeError("values are an array or an object of names, not " + shown(values));
    for (const name of Object.keys(values)) {
      const p = byName(parameters, "name", name, "a parameter's name");
      if (p === null) {
        throw new RangeError("unknown parameter " + JSON.stringify(name) + "; " + type.plugin + " has " +
                             parameters.map((q) => q.name).join(", "));
      }
      if (values[name] === undefined || values[name] === null) continue;
      if (raw[p.index] !== null) throw new RangeError(p.name + " is named twice");
      raw[p.index] = valueOf(p, values[name]);
    }
    return raw;
  }
  function machineTypeOf(type, what) {
    if (!(type instanceof MachineType)) throw new TypeError(what + " is a machine type (YorlMachines.find or load), not " + shown(type));
    return type;
  }

  // base64 without atob, which an AudioWorkletGlobalScope lacks.
  function decodeBase64(text) {
    const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const value = new Uint8Array(128);
    for (let i = 0; i < alphabet.length; ++i) value[alphabet.charCodeAt(i)] = i;
    const clean = text.replace(/[^A-Za-z0-9+/]/g, "");
    const bytes = new Uint8Array(Math.floor((clean.length * 3) / 4));
    let o = 0;
    for (let i = 0; i < clean.length; i += 4) {
      const n = (value[clean.charCodeAt(i)] << 18) | (value[clean.charCodeAt(i + 1)] << 12) |
                ((i + 2 < clean.length ? value[clean.charCodeAt(i + 2)] : 0) << 6) |
                (i + 3 < clean.length ? value[clean.charCodeAt(i + 3)] : 0);
      if (o < bytes.length) bytes[o++] = n >> 16;
      if (o < bytes.length) bytes[o++] = (n >> 8) & 255;
      if (o < bytes.length) bytes[o++] = n & 255;
    }
    return bytes;
  }

  // One machine type: its module, descriptor and named settings.
  function MachineType(entry, compiled) {
    const instance = new WebAssembly.Instance(compiled, {});
    const exports = instance.exports;
    if (exports._initialize) exports._initialize();
    this.id = entry.id;
    this.plugin = entry.plugin;
    this.module = compiled;
    this.exports = exports;
    // Whether two machines of this type can play their blocks in one pass (Machine.runPair).
    this.channelsForm = exports.yorl_has_channels_form() !== 0;
    const view = () => new DataView(exports.memory.buffer);
    const word = (address) => view().getInt32(address, true);
    const text = (address) => {
      if (address === 0) return null;
      const bytes = new Uint8Array(exports.memory.buffer);
      let s = "";
      for (let p = address; bytes[p] !== 0; ++p) s += String.fromCharCode(bytes[p]);
      return s;
    };
    this.readText = text;

    // The descriptor, as the host reads it (every field 32 bits wide).
    const d = exports.yorl_descriptor();
    const parameterCount = word(d + 20);
    const table = word(d + 28);
    const parameters = [];
    for (let i = 0; i < parameterCount; ++i) {
      const p = word(table + 4 * i);
      const type = word(p);
      parameters.push({
        index: i, type, name: text(word(p + 4)), description: text(word(p + 8)),
        min: word(p + 12), max: word(p + 16), noValue: word(p + 20), flags: word(p + 24) >>> 0,
        defaultValue: word(p + 28),
      });
    }
    const commands = text(word(d + 52));
    this.descriptor = {
      kind: word(d), interfaceVersion: word(d + 4), name: text(word(d + 40)), shortName: text(word(d + 44)),
      author: text(word(d + 48)), commands: commands === null ? [] : commands.split("\n").filter((c) => c !== ""), parameters,
    };

    // The named settings, from the one table beside the machine's code.
    const settings = [];
    const first = exports.yorl_settings(), size = exports.yorl_setting_size();
    for (let i = 0; i < exports.yorl_setting_count(); ++i) {
      const s = first + i * size;
      const values = [];
      for (let k = 0; k < parameterCount; ++k) values.push(word(s + 8 + 4 * k) >>> 0);
      settings.push({ name: text(word(s)), description: text(word(s + 4)), values });
    }
    this.settings = settings;

    // What each parameter means as a quantity, from the table beside the named settings: kind
    // ("coefficient", "delay in samples", "gain"), and quantity = (raw - offset) * scale, truncated
    // toward zero where `truncate`. Empty when the module declares none.
    this.quantities = [];
    if (exports.yorl_quantity_count) {
      const kinds = ["coefficient", "delay in samples", "gain"];
      for (let i = 0; i < exports.yorl_quantity_count(); ++i) {
        this.quantities.push({
          kind: kinds[exports.yorl_quantity_kind(i)] || "coefficient", offset: exports.yorl_quantity_offset(i),
          scale: exports.yorl_quantity_scale(i), truncate: exports.yorl_quantity_truncates(i) !== 0,
          symbol: text(exports.yorl_quantity_symbol(i)), meaning: text(exports.yorl_quantity_meaning(i)),
        });
      }
    }
    // The skin the plug-in carries (its face and LED as BMP files, the LED's position, the text
    // colour), as the build bundled it; null for a machine without one.
    this.skin = entry.skin || null;
    // Whether the module carries a filter designer (design() below).
    this.hasDesigner = typeof exports.yorl_design === "function";
  }

  // The quantity that raw value `raw` of parameter `index` sets, as the machine computes it; null
  // where none is declared.
  MachineType.prototype.quantity = function (index, raw) {
    const q = this.quantities[index];
    if (!q) return null;
    const value = (raw - q.offset) * q.scale;
    return q.truncate ? Math.trunc(value) : value;
  };

  // Raw value `raw`'s quantity in the unit the machine's text does not show, as the DAW editions show
  // it beside that text: "62.5 ms" for a time, "-6.0 dB" for a gain, "" for a coefficient or where
  // no quantity is declared. Options: sampleRate (44100) and samplesPerTick (5512).
  MachineType.prototype.quantityText = function (index, raw, options) {
    options = options0(options, "quantityText");
    const p = this.descriptor.parameters[whole(index, 0, this.descriptor.parameters.length - 1, "a parameter's index")];
    whole(raw, p.min, p.max, p.name + "'s raw value");
    const rate = options.sampleRate === undefined ? 44100 : rateOf(options.sampleRate);
    return this.readText(this.exports.yorl_companion_text(p.index, raw, rate, tickOption(options)));
  };

  // Typed text as a raw value of parameter `index`, as the DAW editions read it: a number in a unit
  // its quantity takes ("125ms", "0.5 sec", "-6dB", "60%"), a bare number in the unit its control
  // shows (a coefficient as it is, a gain in %, a delay in ticks), or a raw value written "#49152".
  // {raw} or {raw: null, problem}; a number too large, or beyond the range, is refused. Options:
  // sampleRate (44100) and samplesPerTick (5512), for the times.
  const parseProblems = ["", "nothing typed", "not a number", "an unknown unit", "a number too large",
                         "not a unit of this parameter", "beyond the range"];
  MachineType.prototype.parse = function (index, text, options) {
    options = options0(options, "parse");
    const p = this.descriptor.parameters[whole(index, 0, this.descriptor.parameters.length - 1, "a parameter's index")];
    if (typeof text !== "string") throw new TypeError("the text is a string, not " + shown(text));
    const rate = options.sampleRate === undefined ? 44100 : rateOf(options.sampleRate);
    const tick = tickOption(options);
    const e = this.exports;
    const bytes = new TextEncoder().encode(text);
    if (bytes.length > e.yorl_parse_text_size()) return { raw: null, problem: parseProblems[4] };
    new Uint8Array(e.memory.buffer, e.yorl_parse_text(), bytes.length).set(bytes);
    const result = e.yorl_parse(p.index, bytes.length, rate, tick);
    return result >= 0 ? { raw: result } : { raw: null, problem: parseProblems[-result] || "refused" };
  };

  // A filter design, typed as yorl-host's --design takes it ("lowpass,f=1k,q=0.707",
  // "peak,f=2.5kHz,q=2,gain=6dB"), for a machine whose module carries the designer (null for the
  // others): {status: "reached" | "out of reach" | "refused" | "no design", values (the five raw
  // values, null unless reached or out of reach), deviationDb, description}. Options: sampleRate.
  MachineType.prototype.design = function (text, options) {
    const e = this.exports;
    if (!e.yorl_design) return null;
    options = options0(options, "design");
    if (typeof text !== "string") throw new TypeError("the design is a string, not " + shown(text));
    const rate = options.sampleRate === undefined ? 44100 : rateOf(options.sampleRate);
    const bytes = new TextEncoder().encode(text);
    if (bytes.length > e.yorl_design_text_size()) return { status: "no design", values: null, deviationDb: null, description: "too long" };
    new Uint8Array(e.memory.buffer, e.yorl_design_text(), bytes.length).set(bytes);
    const status = e.yorl_design(bytes.length, rate);
    const description = this.readText(e.yorl_design_description()).trim();
    if (status < 0 || status === 2) {
      return { status: status < 0 ? "no design" : "refused", values: null, deviationDb: null, description };
    }
    const values = Array.from(new Uint32Array(e.memory.buffer, e.yorl_design_values(), 5));
    return { status: status === 0 ? "reached" : "out of reach", values, deviationDb: e.yorl_design_deviation(), description };
  };

  // A named setting or a parameter by name, matched as yorl-host matches names; null when none.
  MachineType.prototype.setting = function (name) {
    return byName(this.settings, "name", name, "a setting's name");
  };
  MachineType.prototype.parameter = function (name) {
    return byName(this.descriptor.parameters, "name", name, "a parameter's name");
  };
  MachineType.prototype.defaults = function () {
    return this.descriptor.parameters.map((p) => p.defaultValue);
  };
  // A started machine: created, given its timing (120 BPM and 4 ticks per beat at 44.1 kHz unless
  // told) and services, then initialised.
  MachineType.prototype.create = function (options) {
    options = options0(options, "create");
    const tick = tickOption(options);
    const machine = new Machine(this, tick);
    if (this.exports.memory.buffer !== this.buffer) {
      this.buffer = this.exports.memory.buffer;
      this.growth = (this.growth || 0) + 1;  // every view of the old memory is void
    }
    return machine;
  };

  function Machine(type, samplesPerTick) {
    const e = type.exports;
    this.type = type;
    this.session = e.yorl_create(samplesPerTick);
    if (this.session === 0) throw new Error(type.plugin + " gave no machine");
    e.yorl_initialize(this.session);
    this.capacity = e.yorl_block_capacity();  // the most samples of one processBlock
    this.samplesPerTick = samplesPerTick;
  }
  // Every call but destroy() first: a destroyed machine's session is gone, and its memory may be
  // another machine's now.
  Machine.prototype.live = function () {
    if (this.session === 0) throw new Error("this machine was destroyed");
  };

  Machine.prototype.setTick = function (samplesPerTick) {
    this.live();
    this.samplesPerTick = tickLength(samplesPerTick);
    this.type.exports.yorl_set_tick(this.session, this.samplesPerTick);
  };

  // The host's no-change rule: every parameter that `values` does not name (an array's null or
  // undefined, an object's missing name) gets its no-change value, the others their raw value, then
  // ApplyParameters. A value outside the parameter's range is refused, as the host refuses it.
  Machine.prototype.apply = function (values) {
    this.live();
    const e = this.type.exports;
    const parameters = this.type.descriptor.parameters;
    const raw = rawValues(this.type, values).map((v, i) => (v === null ? parameters[i].noValue : v));
    this.live();  // reading the values may have run the caller's code (a getter), which may destroy
    raw.forEach((v, i) => e.yorl_write_value(this.session, i, v));
    e.yorl_apply(this.session);
  };

  // The first `n` (1 to capacity) samples of the machine's block in the module's own memory, as a
  // Float32Array: the caller writes its input there, calls run(n, mode) and reads the output there,
  // with no copy. Valid until the module's memory grows (only a new machine grows it): ask again
  // for each block; the last length's view is kept, so that asking costs a comparison or two.
  Machine.prototype.block = function (n) {
    this.live();
    const view = this.view;
    if (view !== undefined && view.length === n && this.viewGrowth === this.type.growth) return view;
    whole(n, 1, this.capacity, "a block's length");
    this.viewGrowth = this.type.growth;
    this.view = new Float32Array(this.type.exports.memory.buffer, this.type.exports.yorl_block(this.session), n);
    return this.view;
  };

  // One ProcessBlock on the first `n` samples of block(n), in place; the machine's result (true
  // when output was written; when not, the block holds whatever the machine left there).
  Machine.prototype.run = function (n, mode) {
    this.live();
    whole(n, 1, this.capacity, "a block's length");
    return this.type.exports.yorl_process(this.session, n, modeOf(mode)) !== 0;
  };

  // The first `n` samples of block(n) of this machine and of `other` (another machine of the same
  // type, which has a channels form) in one pass of the form, each as run(n, mode) would leave it
  // and with run's result: two channels at about one's cost.
  Machine.prototype.runPair = function (other, n, mode) {
    this.live();
    if (!(other instanceof Machine) || other.type !== this.type || other === this) {
      throw new TypeError("a pair is two machines of one type");
    }
    other.live();
    if (!this.type.channelsForm) throw new Error(this.type.plugin + " plays no channels in one pass");
    whole(n, 1, this.capacity, "a block's length");
    return this.type.exports.yorl_process_pair(this.session, other.session, n, modeOf(mode)) !== 0;
  };

  // One ProcessBlock on `samples` (a Float32Array of 1 to blockCapacity samples), in place, the
  // block left as the machine left it; the machine's result (true when output was written).
  Machine.prototype.processBlock = function (samples, mode) {
    this.live();
    const n = samplesOf(samples, "the block").length;
    whole(n, 1, this.capacity, "a block's length");
    modeOf(mode);
    const view = this.block(n);
    view.set(samples);
    const written = this.run(n, mode);
    samples.set(view);
    return written;
  };

  // `samples` (a Float32Array of any length) processed in place, in blocks of the module's
  // capacity; a block the machine reports as not written is silence, as for the host. True when
  // any output was written.
  Machine.prototype.process = function (samples, mode) {
    this.live();
    samplesOf(samples, "the samples");
    modeOf(mode);
    if (samples.length === 0) return false;
    if (samples.length <= this.capacity) {
      const written = this.processBlock(samples, mode);
      if (!written) samples.fill(0);
      return written;
    }
    let written = false;
    for (let start = 0; start < samples.length; start += this.capacity) {
      const block = samples.subarray(start, Math.min(start + this.capacity, samples.length));
      if (this.processBlock(block, mode)) {
        written = true;
      } else {
        block.fill(0);
      }
    }
    return written;
  };

  Machine.prototype.text = function (index) {
    this.live();
    whole(index, 0, this.type.descriptor.parameters.length - 1, "a parameter's index");
    return this.type.readText(this.type.exports.yorl_text(this.session, index));
  };
  Machine.prototype.texts = function () {
    this.live();
    return this.type.descriptor.parameters.map((p) => this.text(p.index));
  };
  // RunCommand, and the text the machine showed through the host's services ("" when none).
  Machine.prototype.runCommand = function (index) {
    this.live();
    const count = this.type.descriptor.commands.length;
    if (count === 0) throw new RangeError(this.type.plugin + " has no commands");
    whole(index, 0, count - 1, "a command's index");
    return this.type.readText(this.type.exports.yorl_command(this.session, index));
  };
  Machine.prototype.destroy = function () {
    if (this.session !== 0) this.type.exports.yorl_destroy(this.session);
    this.session = 0;
  };

  // A mix: a number from 0 to 1.
  function mixOf(mix) {
    if (typeof mix !== "number") throw new TypeError("the mix is a number from 0 to 1, not " + shown(mix));
    if (!(mix >= 0 && mix <= 1)) throw new RangeError("the mix is a number from 0 to 1, not " + shown(mix));
    return mix;
  }
  // An options object's wet/dry mix: 1 unless given.
  const mixOption = (options) => (options.mix === undefined ? 1 : mixOf(options.mix));
  function bypassOf(on) {
    if (on !== undefined && typeof on !== "boolean") throw new TypeError("bypass is true or false, not " + shown(on));
    return on === true;
  }
  // A chain holds each machine once: its stages are found, moved and set by id.
  function onceEach(ids, what) {
    ids.forEach((id, i) => {
      if (ids.indexOf(id) !== i) throw new RangeError(shown(id) + " is in the " + what + " twice; a " + what + " holds each machine once");
    });
  }
  function stagesOf(stages) {
    if (!Array.isArray(stages)) throw new TypeError("the stages are an array, not " + shown(stages));
    stages.forEach((s, i) => {
      if (s === null || typeof s !== "object") throw new TypeError("stage " + i + " is an object, not " + shown(s));
    });
    return stages;
  }

  // A chain of machines, as the host strings them: the input into the first machine, each
  // machine's output into the next, the last one's output mixed with the input. `stages`: in order,
  // each {type, values, bypass}; `values` are applied once the machine is started (null entries:
  // no change), and a bypassed machine runs on its input as ever, its output set aside and its
  // input passed on. Options: samplesPerTick, mix (0 dry to 1 wet, 1 by default: then the output
  // is the last machine's block as it stands), peaks (keep each stage's output peak for a meter).
  //
  // The first machine is told whether there is input (ModeInput) or only output is wanted; every
  // later one gets the one before's output as input. A machine that writes no output passes on
  // silence, as the host passes it on.
  function Chain(stages, options) {
    options = options0(options, "a chain");
    // Every argument checked before the first machine is made.
    const checked = stagesOf(stages).map((s, i) => {
      const type = machineTypeOf(s.type, "stage " + i + "'s type");
      return { type, values: rawValues(type, s.values), bypass: bypassOf(s.bypass) };
    });
    onceEach(checked.map((s) => s.type.id), "chain");
    this.samplesPerTick = tickOption(options);
    this.mix = mixOption(options);
    this.peaks = !!options.peaks;
    this.stages = [];
    this.capacity = Infinity;
    try {
      for (const s of checked) {
        const machine = s.type.create({ samplesPerTick: this.samplesPerTick });
        this.stages.push({ id: s.type.id, type: s.type, machine, bypass: s.bypass, peak: 0 });
        machine.apply(s.values);
        this.capacity = Math.min(this.capacity, machine.capacity);
      }
    } catch (error) {
      this.destroy();
      throw error;
    }
  }

  Chain.prototype.live = function () {
    if (this.destroyed) throw new Error("this chain was destroyed");
  };
  Chain.prototype.stage = function (id) {
    return this.stages.find((s) => s.id === id) || null;
  };
  // The stages put in the order of `ids` (each stage's id once); the machines keep their state.
  Chain.prototype.reorder = function (ids) {
    this.live();
    if (!Array.isArray(ids)) throw new TypeError("the order is an array of ids, not " + shown(ids));
    const stages = ids.map((id) => this.stage(id));
    if (stages.length !== this.stages.length || stages.some((s, i) => s === null || stages.indexOf(s) !== i)) {
      throw new RangeError("the order names each machine of the chain once: " + ids.map(shown).join(", "));
    }
    this.stages = stages;
  };
  Chain.prototype.setTick = function (samplesPerTick) {
    this.live();
    this.samplesPerTick = tickLength(samplesPerTick);
    for (const s of this.stages) s.machine.setTick(this.samplesPerTick);
  };

  // `output` (a Float32Array of 1 to capacity samples) from `input` (as long, or null for none),
  // through every stage in turn; `output` may be `input`. `mode` is the first machine's, by default
  // ModeInput | ModeOutput with input and ModeOutput without.
  Chain.prototype.process = function (input, output, mode) {
    mode = this.check(input, output, mode);
    processChains([this], [input], [output], [mode]);
  };
  // The arguments of process checked; the first machine's mode.
  Chain.prototype.check = function (input, output, mode) {
    this.live();
    const n = samplesOf(output, "the output").length;
    whole(n, 1, this.capacity, "the output's length");
    if (input !== null && input !== undefined && samplesOf(input, "the input").length !== n) {
      throw new RangeError("the input is as long as the output (" + n + " samples), not " + input.length);
    }
    return mode === undefined ? (input ? ModeInput | ModeOutput : ModeOutput) : modeOf(mode);
  };

  // Chains of the same stages in the same order (a rack's, one per channel), each output from its
  // input through every stage as Chain.process plays one. A stage whose machine has a channels form
  // plays two chains' blocks in one pass of it, with the bits of each played alone; a chain whose
  // first machine has another mode than its neighbour's plays that machine alone.
  function processChains(chains, inputs, outputs, modes) {
    const n = outputs[0].length;
    const wet = inputs.map((x) => x || null);  // null: silence
    const blocks = new Array(chains.length);
    for (let k = 0; k < chains[0].stages.length; ++k) {
      for (let c = 0; c < chains.length; ++c) {
        const block = chains[c].stages[k].machine.block(n);
        if (wet[c]) block.set(wet[c]); else block.fill(0);
        blocks[c] = block;
      }
      const paired = chains[0].stages[k].type.channelsForm;
      for (let c = 0; c < chains.length;) {
        const mode = k === 0 ? modes[c] : ModeInput | ModeOutput;
        const machine = chains[c].stages[k].machine;
        if (paired && c + 1 < chains.length && (k !== 0 || modes[c + 1] === mode)) {
          if (!machine.runPair(chains[c + 1].stages[k].machine, n, mode)) {
            blocks[c].fill(0);
            blocks[c + 1].fill(0);
          }
          c += 2;
        } else {
          if (!machine.run(n, mode)) blocks[c].fill(0);
          c += 1;
        }
      }
      for (let c = 0; c < chains.length; ++c) {
        const stage = chains[c].stages[k];
        const block = blocks[c];
        if (chains[c].peaks) {
          let peak = stage.peak;
          for (let i = 0; i < n; ++i) {
            const a = Math.abs(block[i]);
            if (a > peak) peak = a;
          }
          stage.peak = peak;
        }
        // A bypassed machine's output is set aside: its input, unchanged where it lies (the caller's
        // array or another machine's block), goes on.
        if (!stage.bypass) wet[c] = block;
      }
    }
    for (let c = 0; c < chains.length; ++c) {
      const input = inputs[c], output = outputs[c], mix = chains[c].mix;
      if (mix === 1) {
        if (wet[c]) output.set(wet[c]); else output.fill(0);
      } else if (mix === 0) {
        if (input) output.set(input); else output.fill(0);
      } else {
        for (let i = 0; i < n; ++i) output[i] = (input ? input[i] : 0) * (1 - mix) + (wet[c] ? wet[c][i] : 0) * mix;
      }
    }
  }

  Chain.prototype.destroy = function () {
    for (const s of this.stages) s.machine.destroy();
    this.stages = [];
    this.destroyed = true;
  };

  // A rack: one chain per channel (made when the channel first comes), the stages' settings kept
  // in full so that a later channel starts where the others stand, and after the chains an output
  // protection stage (off unless asked for). What the page's AudioWorklet runs live, and what its
  // Download runs offline: the same code, so the same bits. `stages`: [{id, values, bypass}].
  //
  // The protection sits after the chain and its mix, so that the machines' bits are untouched:
  // above 0 dBFS (or at a sample that is not a number) it fades to silence within some 6 ms and
  // stays silent until resume(); while it is on, the output never leaves -1 to 1.
  function rackValues(type, values) {
    if (values !== undefined && values !== null && !Array.isArray(values)) {
      throw new TypeError("a rack's values are an array, not " + shown(values));
    }
    rawValues(type, values);
    return values ? values.slice() : null;
  }
  function Rack(stages, options) {
    options = options0(options, "a rack");
    this.stages = stagesOf(stages).map((s) => {
      const type = modules.some((m) => m.id === s.id) ? find(s.id) : null;
      if (type === null) throw new RangeError("no machine " + shown(s.id) + " in this build");
      return { id: s.id, values: rackValues(type, s.values), bypass: bypassOf(s.bypass) };
    });
    onceEach(this.stages.map((s) => s.id), "rack");
    this.samplesPerTick = tickOption(options);
    this.mix = mixOption(options);
    this.protect = !!options.protect;
    this.peaks = !!options.peaks;
    this.chains = [];
    this.gain = 1;
    this.muted = false;
    this.peak = 0;
  }
  Rack.prototype.live = function () {
    if (this.destroyed) throw new Error("this rack was destroyed");
  };
  Rack.prototype.stageOf = function (id) {
    const stage = this.stages.find((s) => s.id === id);
    if (!stage) throw new RangeError("no machine " + shown(id) + " in this rack");
    return stage;
  };
  Rack.prototype.chain = function (channel) {
    this.live();
    whole(channel, 0, MaximumChannels - 1, "a channel");
    while (this.chains.length <= channel) {
      const stages = this.stages.map((s) => ({ type: find(s.id), values: s.values, bypass: s.bypass }));
      this.chains.push(new Chain(stages, { samplesPerTick: this.samplesPerTick, mix: this.mix, peaks: this.peaks }));
    }
    return this.chains[channel];
  };
  // New values for one machine, null entries for no change.
  Rack.prototype.apply = function (id, values) {
    this.live();
    const stage = this.stageOf(id);
    values = rackValues(find(id), values);
    if (values === null) return;
    stage.values = stage.values ? stage.values.map((v, i) => (values[i] === null ? v : values[i])) : values.slice();
    for (const chain of this.chains) chain.stage(id).machine.apply(values);
  };
  Rack.prototype.setBypass = function (id, on) {
    this.live();
    const stage = this.stageOf(id);
    if (typeof on !== "boolean") throw new TypeError("bypass is true or false, not " + shown(on));
    stage.bypass = on;
    for (const chain of this.chains) chain.stage(id).bypass = on;
  };
  Rack.prototype.reorder = function (ids) {
    this.live();
    if (!Array.isArray(ids)) throw new TypeError("the order is an array of ids, not " + shown(ids));
    const stages = ids.map((id) => this.stages.find((s) => s.id === id) || null);
    if (stages.length !== this.stages.length || stages.some((s, i) => s === null || stages.indexOf(s) !== i)) {
      throw new RangeError("the order names each machine of the rack once: " + ids.map(shown).join(", "));
    }
    for (const chain of this.chains) chain.reorder(ids);
    this.stages = stages;
  };
  Rack.prototype.setTick = function (samplesPerTick) {
    this.live();
    this.samplesPerTick = tickLength(samplesPerTick);
    for (const chain of this.chains) chain.setTick(samplesPerTick);
  };
  Rack.prototype.setMix = function (mix) {
    this.live();
    this.mix = mixOf(mix);
    for (const chain of this.chains) chain.mix = mix;
  };
  Rack.prototype.resume = function () {
    this.muted = false;
  };
  // The protection switched on or off; either way it starts unmuted, at full gain.
  Rack.prototype.setProtect = function (on) {
    this.live();
    if (typeof on !== "boolean") throw new TypeError("protect is true or false, not " + shown(on));
    this.protect = on;
    this.muted = false;
    this.gain = 1;
  };
  // Each machine's output peak since the last call, by id (with `peaks`).
  Rack.prototype.takePeaks = function () {
    const peaks = {};
    for (const s of this.stages) {
      peaks[s.id] = 0;
      for (const chain of this.chains) {
        const stage = chain.stage(s.id);
        peaks[s.id] = Math.max(peaks[s.id], stage.peak);
        stage.peak = 0;
      }
    }
    return peaks;
  };
  // One quantum: `inputs` an array of Float32Arrays (fewer than `outputs`, or none: no input on
  // those channels), `outputs` as many as there are channels (1024 at most), all of one length.
  // True when the chains' output went above 0 dBFS (before the protection); `peak` keeps the
  // highest output sample since it was last set to 0, after the protection.
  Rack.prototype.process = function (inputs, outputs) {
    this.live();
    if (!Array.isArray(inputs)) throw new TypeError("the inputs are an array of Float32Arrays, not " + shown(inputs));
    if (!Array.isArray(outputs)) throw new TypeError("the outputs are an array of Float32Arrays, not " + shown(outputs));
    if (outputs.length > MaximumChannels) {
      throw new RangeError("a rack plays at most " + MaximumChannels + " channels, not " + outputs.length + " outputs");
    }
    const length = outputs.length ? samplesOf(outputs[0], "output 0").length : 0;
    outputs.forEach((o, c) => {
      if (samplesOf(o, "output " + c).length !== length) throw new RangeError("every output is " + length + " samples long, not output " + c);
    });
    inputs.forEach((x, c) => {
      if (c < outputs.length && samplesOf(x, "input " + c).length !== length) {
        throw new RangeError("every input is as long as the outputs (" + length + " samples), not input " + c);
      }
    });
    let over = false;
    if (outputs.length > 0) {
      // Every channel's chain through its stages together, so that a machine with a channels form
      // plays two channels in one pass.
      const chains = outputs.map((o, c) => this.chain(c));
      const ins = outputs.map((o, c) => (inputs.length > c && inputs[c] ? inputs[c] : null));
      const modes = ins.map((x, c) => chains[c].check(x, outputs[c]));
      processChains(chains, ins, outputs, modes);
    }
    for (const block of outputs) {
      for (let i = 0; i < block.length; ++i) if (!(Math.abs(block[i]) <= 1)) over = true;
    }
    if (this.protect && outputs.length > 0) {
      if (over) this.muted = true;
      const target = this.muted ? 0 : 1;
      let gain = this.gain;
      for (let i = 0; i < outputs[0].length; ++i) {
        gain = target > gain ? Math.min(target, gain + 1 / 256) : Math.max(target, gain - 1 / 256);
        for (let c = 0; c < outputs.length; ++c) {
          const x = outputs[c][i] * gain;
          outputs[c][i] = x > 1 ? 1 : x < -1 ? -1 : x === x ? x : 0;
        }
      }
      this.gain = gain;
    } else {
      this.gain = 1;
    }
    let peak = this.peak;
    for (const block of outputs) {
      for (let i = 0; i < block.length; ++i) {
        const a = Math.abs(block[i]);
        if (a > peak) peak = a;
      }
    }
    this.peak = peak;
    return over;
  };
  Rack.prototype.destroy = function () {
    for (const chain of this.chains) chain.destroy();
    this.chains = [];
    this.destroyed = true;
  };

  // A chain's render of one channel, as the page's worklet plays it: blocks of `block` (128) frames,
  // `tailSamples` after the input with no input; every stage's values applied as it starts.
  const MaximumLength = 1 << 30;  // the most samples of a render's output
  function tailOf(input, options) {
    if (options.tailSamples === undefined) return 0;
    return whole(options.tailSamples, 0, MaximumLength - input.length, "tailSamples");
  }
  function renderChain(stages, input, options) {
    options = options0(options, "renderChain");
    samplesOf(input, "the input");
    const tail = tailOf(input, options);
    const quantum = options.block === undefined ? 128 : whole(options.block, 1, MaximumTickSamples, "the block");
    const chain = new Chain(stages, options);
    try {
      const step = Math.min(quantum, chain.capacity);
      const output = new Float32Array(input.length + tail);
      for (let start = 0; start < output.length; start += step) {
        const end = Math.min(start + step, output.length);
        const block = output.subarray(start, end);
        chain.process(end <= input.length ? input.subarray(start, end) : start < input.length ? padded(input, start, end) : null, block);
      }
      return output;
    } finally {
      chain.destroy();
    }
  }
  function padded(input, start, end) {
    const block = new Float32Array(end - start);
    block.set(input.subarray(start));
    return block;
  }

  // As yorl-host render plays one channel: one block per tick, `values` applied on the first tick
  // and no change on the others, then `tailSamples` of output after the input, read from nothing.
  // Every argument is checked before the machine is made, and the machine freed on every path.
  function render(type, input, options) {
    machineTypeOf(type, "the type");
    samplesOf(input, "the input");
    options = options0(options, "render");
    const tick = tickOption(options);
    const tail = tailOf(input, options);
    rawValues(type, options.values);
    const machine = type.create({ samplesPerTick: tick });
    try {
      const output = new Float32Array(input.length + tail);
      output.set(input);
      let first = true;
      for (const [from, to, mode] of [[0, input.length, ModeInput | ModeOutput], [input.length, output.length, ModeOutput]]) {
        for (let start = from; start < to; start += tick) {
          machine.apply(first ? options.values : null);
          first = false;
          const block = output.subarray(start, Math.min(start + tick, to));
          if (mode === ModeOutput) block.fill(0);
          machine.process(block, mode);
        }
      }
      return output;
    } finally {
      machine.destroy();
    }
  }

  // As yorl-host plot measures it: a unit impulse, then silence, one block per tick.
  function impulseResponse(type, values, options) {
    options = options0(options, "impulseResponse");
    const length = options.length === undefined ? 1 << 19 : whole(options.length, 1, MaximumLength, "the length");
    const impulse = new Float32Array(length);
    impulse[0] = 1;
    return render(type, impulse, { values, samplesPerTick: options.samplesPerTick });
  }

  // In-place iterative radix-2 FFT of re/im (Float64Arrays of a power-of-two length).
  function fft(re, im) {
    const n = re.length;
    for (let i = 1, j = 0; i < n; ++i) {
      let bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) {
        const r = re[i], m = im[i];
        re[i] = re[j]; im[i] = im[j];
        re[j] = r; im[j] = m;
      }
    }
    // Each stage's twiddles worked out once; the butterflies taken block by block, in memory order
    // (each is independent of the others of its stage, so the order changes no bit).
    const wr = new Float64Array(n >> 1), wi = new Float64Array(n >> 1);
    for (let length = 2; length <= n; length <<= 1) {
      const half = length >> 1, step = (-2 * Math.PI) / length;
      for (let k = 0; k < half; ++k) {
        wr[k] = Math.cos(step * k);
        wi[k] = Math.sin(step * k);
      }
      for (let start = 0; start < n; start += length) {
        for (let k = 0; k < half; ++k) {
          const a = start + k, b = a + half;
          const tr = re[b] * wr[k] - im[b] * wi[k], ti = re[b] * wi[k] + im[b] * wr[k];
          re[b] = re[a] - tr; im[b] = im[a] - ti;
          re[a] += tr; im[a] += ti;
        }
      }
    }
  }

  const silenceDb = -400;
  const decibels = (m) => (m > 0 ? Math.max(20 * Math.log10(m), silenceDb) : silenceDb);

  // A sample rate: a finite number of 1 Hz or more.
  function rateOf(sampleRate) {
    if (typeof sampleRate !== "number" || !(sampleRate >= 1 && sampleRate < Infinity)) {
      throw new (typeof sampleRate === "number" ? RangeError : TypeError)("the sample rate is a number of 1 Hz or more, not " + shown(sampleRate));
    }
    return sampleRate;
  }
  // A response to measure: a Float32Array of 1 to MaximumLength samples.
  function responseOf(response) {
    whole(samplesOf(response, "the response").length, 1, MaximumLength, "the response's length");
    return response;
  }

  // The magnitude in dB over `columns` logarithmic bands from lowHz to highHz, each band's lowest
  // and highest bin, as yorl-host plot draws it.
  function magnitudeResponse(response, sampleRate, lowHz, highHz, columns) {
    responseOf(response);
    rateOf(sampleRate);
    const band = "the bands lie from lowHz above 0 to highHz above it, at most half the sample rate (" + sampleRate / 2 + " Hz), not ";
    for (const hz of [lowHz, highHz]) if (typeof hz !== "number") throw new TypeError(band + shown(hz));
    if (!(lowHz > 0 && highHz > lowHz && highHz <= sampleRate / 2)) throw new RangeError(band + shown(lowHz) + " to " + shown(highHz));
    whole(columns, 1, MaximumColumns, "the number of bands");
    let size = 1;
    while (size < response.length || size < 1 << 16) size <<= 1;
    const re = new Float64Array(size), im = new Float64Array(size);
    re.set(response);
    fft(re, im);
    const abs = (k) => Math.hypot(re[k], im[k]);
    const binHz = sampleRate / size;
    const magnitudeAt = (hz) => {
      const position = Math.min(Math.max(hz / binHz, 0), size / 2);
      const below = Math.floor(position), above = Math.min(below + 1, size / 2), fraction = position - below;
      return abs(below) * (1 - fraction) + abs(above) * fraction;
    };
    const bands = [];
    const ratio = Math.log(highHz / lowHz);
    for (let c = 0; c < columns; ++c) {
      const from = lowHz * Math.exp((ratio * c) / columns), to = lowHz * Math.exp((ratio * (c + 1)) / columns);
      const firstBin = Math.ceil(from / binHz), lastBin = Math.min(Math.floor(to / binHz), size / 2);
      let low = decibels(magnitudeAt(Math.sqrt(from * to))), high = low;
      for (let k = firstBin; k <= lastBin; ++k) {
        const db = decibels(abs(k));
        if (k === firstBin) low = high = db;
        low = Math.min(low, db);
        high = Math.max(high, db);
      }
      bands.push({ frequency: from, lowDb: low, highDb: high });
    }
    return bands;
  }

  // Up to where the response has fallen 80 dB below its peak, and a little more (64 samples at least).
  function shownLength(response) {
    responseOf(response);
    let peak = 0, last = 0;
    for (const v of response) peak = Math.max(peak, Math.abs(v));
    for (let i = 0; i < response.length; ++i) if (Math.abs(response[i]) > peak * 1e-4) last = i;
    return Math.min(response.length, Math.max(Math.floor((last + 1) * 1.1), 64));
  }

  // What yorl-host plot draws, as one description for every drawing of it (yorl-host's SVG, the
  // page's canvas): the impulse response as yorl-host measures it (2^20 samples), how much of it is
  // shown, the magnitude over PlotColumns logarithmic bands from 20 Hz to half the rate, the loudest
  // band, and the magnitude axis as yorl-host plot scales it (top 3 dB or more above the loudest
  // band, in tens; at most 160 dB deep, at least 40; grid every 20 dB past 60 dB, else 10).
  const PlotColumns = 840;
  const MaximumColumns = 65536;  // of a magnitudeResponse
  function plot(type, values, options) {
    options = options0(options, "plot");
    const sampleRate = options.sampleRate === undefined ? 44100 : rateOf(options.sampleRate);
    const response = impulseResponse(type, values, { samplesPerTick: options.samplesPerTick, length: 1 << 20 });
    const bands = magnitudeResponse(response, sampleRate, 20, sampleRate / 2, PlotColumns);
    let loudest = bands[0], highest = -400, lowest = 400;
    for (const b of bands) {
      if (b.highDb > loudest.highDb) loudest = b;
      highest = Math.max(highest, b.highDb);
      lowest = Math.min(lowest, b.lowDb);
    }
    const top = 10 * Math.ceil((highest + 3) / 10);
    let bottom = Math.max(10 * Math.floor((lowest - 3) / 10), top - 160);
    if (top - bottom < 40) bottom = top - 40;
    return {
      sampleRate, response, shown: shownLength(response), lowHz: 20, highHz: sampleRate / 2, bands, loudest,
      magnitudeAxis: { top, bottom, step: top - bottom > 60 ? 20 : 10 },
    };
  }

  // Each machine's type, compiled and instantiated once, when first asked for (synchronously: the
  // modules are small).
  const instantiated = new Map();
  function typeOf(entry) {
    let type = instantiated.get(entry);
    if (type === undefined) {
      type = new MachineType(entry, new WebAssembly.Module(decodeBase64(entry.wasm)));
      instantiated.set(entry, type);
    }
    return type;
  }
  // The build's list of machines, in its order, without instantiating any.
  function list() {
    return modules.map((m) => ({ id: m.id, plugin: m.plugin }));
  }
  // Every machine's type.
  function load() {
    return modules.map(typeOf);
  }
  // One machine's type by id, plug-in name or descriptor name, matched as yorl-host matches a
  // machine's name: exactly first, then regardless of case, spaces, dashes and underscores (and of
  // a leading "yorl" before an id) when only one machine matches. Only a descriptor name needs
  // every module looked at.
  function find(name) {
    if (typeof name !== "string") throw new TypeError("a machine's name is a string, not " + shown(name));
    const loose = looseName(name);
    const id = loose.startsWith("yorl") && loose.length > 4 ? loose.slice(4) : loose;
    const only = (list) => (list.length === 1 ? list[0] : null);
    const entry = modules.find((m) => m.id === name || m.plugin === name) ||
                  only(modules.filter((m) => m.id === id || looseName(m.plugin) === loose));
    if (entry) return typeOf(entry);
    const types = load();
    return types.find((t) => t.descriptor.name === name) || only(types.filter((t) => looseName(t.descriptor.name) === loose));
  }

  const api = {
    ModeInput, ModeOutput, list, load, find, render, renderChain, Chain, Rack, plot, PlotColumns, impulseResponse, magnitudeResponse, shownLength,
    // This library's own text, to run it again where a page's scripts do not reach (an AudioWorklet).
    source: "(" + yorlMachinesLibrary.toString() + ")(globalThis);",
  };
  root.YorlMachines = api;
  if (typeof module === "object" && module && module.exports) module.exports = api;
})(typeof globalThis !== "undefined" ? globalThis : this);
