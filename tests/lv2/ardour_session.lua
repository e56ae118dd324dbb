-- Drives one Ardour session headless, through ardour7-lua and its "None (Dummy)" backend, for
-- ardour_session_test.py:
--
--   ardour7-lua ardour_session.lua STEP SESSION_DIR SESSION_NAME BUFFER_SIZE CASES
--
-- STEP "tracks": one track per case with one region the length of the input, left without fades,
--   and a line "source TRACK CHANNEL PATH" for each file that the region plays (the caller writes
--   the input into those files: this Ardour's Lua has no binding for importing a file); beside
--   each, a track of as many channels that records it, named after it with "-rec", each channel
--   wired from the same channel of the track.
-- STEP "build": the plug-in on each track by its URI (a VST3 one by its name), set by its preset
--   or by explicit values, an automation step where the case asks for one; then recorded, and the
--   session saved.
-- STEP "record": the saved session loaded again and recorded as it stands.
--
-- Recording is the engine's own processing: the transport rolls from sample 0 in cycles of the
-- buffer size, each track plays its region through its processors, and the recording track writes
-- what reaches its inputs. (A bounce would run the plug-in in Ardour's own chunks of 8192 samples,
-- whatever the buffer size; the session's export corrupts this Ardour's heap.) Each take is a line
-- "take TRACK CHANNEL POSITION START LENGTH PATH": where the region lies in the session, where it
-- starts in its file, how long it is.
--
-- CASES is a Lua file returning { length = SAMPLES, tracks = { { name, channels, uri, preset or
-- values, step = { control, at, value } }, ... } }; a track of another format than LV2 names it
-- (type = "VST3", its plug-in by name in uri) and the presets to look for (labels = { ... }). Every step prints what Ardour reports: the
-- controls' values and ranges, the presets it lists, the instances per track.

local step, dir, name, buffer_size, cases_file = table.unpack(arg)
local cases = dofile(cases_file)
local POLL = 10000        -- microseconds between looks at the transport
local PATIENCE = 6000     -- looks before giving up on it: a minute

-- One line of fields separated by tabs, for the caller to read.
local function say(...)
  local fields = {}
  for i = 1, select("#", ...) do fields[i] = tostring(select(i, ...)) end
  io.stdout:write(table.concat(fields, "\t"), "\n")
  io.stdout:flush()
end

-- Waits until done() holds, looking every POLL microseconds, and fails after PATIENCE looks.
local function wait_for(what, done)
  for _ = 1, PATIENCE do
    if done() then return end
    ARDOUR.LuaAPI.usleep(POLL)
  end
  error("gave up waiting for " .. what)
end

-- This Ardour changes its routing graph and its latencies in other threads than the engine's,
-- and some of those changes race: the engine's threads that share a cycle's routes among them with
-- a graph being rebuilt, the latencies computed after a connection with the next connection. (They
-- end the program with a fault now and then, the more often the more the machine has to do.) So
-- the engine runs every cycle in one thread, and the changes come one at a time, each given time
-- to settle: the session is wired when its tracks are made, new tracks are not wired to anything
-- by Ardour, and the recording steps change no connection.
local SETTLE = 50000      -- microseconds after each change of the routing

local function engine()
  ARDOUR.config():set_processor_usage(1)
  ARDOUR.config():set_input_auto_connect(0)
  ARDOUR.config():set_output_auto_connect(0)
  assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no Dummy backend")
  AudioEngine:set_device_name("Silence")
  AudioEngine:set_sample_rate(44100)
  AudioEngine:set_buffer_size(tonumber(buffer_size))
  assert(AudioEngine:start(false) == 0, "the engine did not start")
end

local function route(route_name)
  local found = Session:route_by_name(route_name)
  assert(not found:isnil(), "no track " .. route_name)
  return found:to_track()
end

local function track(case) return route(case.name) end
local function recorder(case) return route(case.name .. "-rec") end

local function new_track(channels, track_name)
  local t = Session:new_audio_track(channels, channels, nil, 1, track_name,
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false):front()
  assert(t:name() == track_name, "track named " .. t:name())
  ARDOUR.LuaAPI.usleep(SETTLE)
  return t
end

-- Each track channel into the same input of its recording track, and nowhere else; no panner on
-- the way: a mono track has none, and a stereo track's is bypassed, so that each output takes its
-- own input. The recording tracks' outputs go nowhere.
local function wire()
  for _, case in ipairs(cases.tracks) do
    local t, r = track(case), recorder(case)
    t:panner_shell():set_bypassed(true)
    for c = 0, case.channels - 1 do
      local port, input = t:output():audio(c), r:input():audio(c)
      assert(port:connect(input:name()) == 0, "cannot connect " .. port:name())
      ARDOUR.LuaAPI.usleep(SETTLE)
    end
  end
end

local function make_tracks()
  -- Nothing reaches the master bus; it need not reach the (Dummy) device's outputs either.
  local master = Session:master_out()
  for i = 0, master:n_outputs():n_audio() - 1 do
    master:output():audio(i):disconnect_all()
    ARDOUR.LuaAPI.usleep(SETTLE)
  end
  -- Takes are 32-bit float, as the plug-in's output is.
  Session:cfg():set_native_file_data_format(ARDOUR.SampleFormat.Float)
  Session:cfg():set_native_file_header_format(ARDOUR.HeaderFormat.WAVE)
  -- The input plays as it is: no fades at the ends of regions (by default Ardour fades a region's
  -- first and last 64 samples), none where the transport starts or stops.
  Session:cfg():set_use_region_fades(false)
  Session:cfg():set_use_transport_fades(false)
  for _, case in ipairs(cases.tracks) do
    local t = new_track(case.channels, case.name)
    -- A bounce of the empty track gives a region of silence, with a file per channel.
    local region = t:bounce_range(0, cases.length, ARDOUR.InterThreadInfo(), t:main_outs(), false,
      case.name, false)
    assert(not region:isnil(), "no region on " .. case.name)
    t:playlist():add_region(region, Temporal.timepos_t(0), 1, false)
    for placed in t:playlist():region_list():iter() do
      placed:to_audioregion():set_fade_in_active(false)
      placed:to_audioregion():set_fade_out_active(false)
    end
    local channel = 0
    for source in region:master_sources():iter() do
      say("source", case.name, channel, source:to_filesource():path())
      channel = channel + 1
    end
    new_track(case.channels, case.name .. "-rec")
  end
  wire()
end

-- The port index of the plug-in's n-th control input, counting from 0.
local function control_port(plugin, n)
  for i = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
      if n == 0 then return i end
      n = n - 1
    end
  end
  error("no control " .. n)
end

local function add_plugins()
  for _, case in ipairs(cases.tracks) do
    local t = track(case)
    local processor = ARDOUR.LuaAPI.new_plugin(Session, case.uri, ARDOUR.PluginType[case.type or "LV2"], "")
    assert(not processor:isnil(), "Ardour found no plug-in " .. case.uri)
    -- Added inactive and activated once it is set, so that its first cycle applies the values of
    -- the case together, as yorl-host does: a machine's later cycles apply only the controls that
    -- moved, and each application of Yorl Tavrin's a2 rescales its a1, so that defaults applied
    -- first would leave another a1.
    assert(t:add_processor_by_index(processor, 0, nil, false) == 0, "the plug-in did not fit " .. case.name)
    assert(not processor:active(), "the plug-in of " .. case.name .. " runs before it is set")
    ARDOUR.LuaAPI.usleep(SETTLE)
    local plugin = processor:to_insert():plugin(0)
    if case.preset then
      local preset = plugin:preset_by_label(case.preset)
      assert(preset and preset.valid, "Ardour lists no preset " .. case.preset)
      assert(plugin:load_preset(preset), "Ardour did not load the preset " .. case.preset)
    else
      for control, value in ipairs(case.values) do
        assert(ARDOUR.LuaAPI.set_processor_param(processor, control - 1, value))
      end
    end
    if case.step then
      -- The control keeps its value up to the step and takes the new one from it on.
      local list, controls = ARDOUR.LuaAPI.plugin_automation(processor, case.step.control)
      assert(not list:isnil(), "no automation for control " .. case.step.control)
      controls:set_interpolation(Evoral.InterpolationStyle.Discrete)
      local before = ARDOUR.LuaAPI.get_processor_param(processor, case.step.control, true)
      controls:add(Temporal.timepos_t(0), before, false, false)
      controls:add(Temporal.timepos_t(case.step.at), case.step.value, false, false)
      local parameter = Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0,
        control_port(plugin, case.step.control))
      processor:to_automatable():automation_control(parameter, false)
        :set_automation_state(ARDOUR.AutoState.Play)
    end
    processor:activate()
    ARDOUR.LuaAPI.usleep(SETTLE)
  end
end

local function report()
  for _, case in ipairs(cases.tracks) do
    local t = track(case)
    local insert = t:nth_plugin(0):to_insert()
    say("instances", case.name, insert:get_count())
    local plugin = insert:plugin(0)
    local presets = {}
    if case.labels then
      -- This Ardour's Lua lists no VST3 plug-in's presets: each is found by its label.
      for _, label in ipairs(case.labels) do
        local preset = plugin:preset_by_label(label)
        if preset and preset.valid then presets[#presets + 1] = preset.label end
      end
    else
      for preset in plugin:get_info():get_presets(false):iter() do presets[#presets + 1] = preset.label end
    end
    table.sort(presets)
    say("presets", case.name, table.unpack(presets))
    local controls = 0
    for i = 0, plugin:parameter_count() - 1 do
      if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
        local _, _, descriptor = ARDOUR.LuaAPI.plugin_automation(t:nth_plugin(0), controls)
        local value = ARDOUR.LuaAPI.get_processor_param(t:nth_plugin(0), controls, true)
        say("control", case.name, controls, plugin:parameter_label(i), value, descriptor.lower,
          descriptor.upper, descriptor.normal, descriptor.integer_step, descriptor.toggled,
          descriptor.logarithmic, descriptor.enumeration)
        controls = controls + 1
      end
    end
    local r = recorder(case)
    for c = 0, case.channels - 1 do
      local port = t:output():audio(c)
      assert(port:connected_to(r:input():audio(c):name()), case.name .. " " .. c .. " is not wired to its recorder")
    end
  end
end

-- The paths of the files behind each region of a recording track, by region.
local function takes(case)
  local found = {}
  for region in recorder(case):playlist():region_list():iter() do
    local paths = {}
    for source in region:master_sources():iter() do paths[#paths + 1] = source:to_filesource():path() end
    found[#found + 1] = { region = region, paths = paths }
  end
  return found
end

-- Rolls from sample 0 with every recording track armed until the input has played to its end,
-- ends the recording while the transport still rolls (as a punch out does), lets the engine run two
-- more cycles, in which each track closes its capture, and only then stops; then names the new
-- take of each recording track. The tracks stay armed. (When a stop ends the recording, the
-- engine's thread closes the captures in its first cycle after the stop, and the butler's work
-- after the stop races with it: if the butler comes first, this Ardour throws an exception in the
-- engine's thread, and the program ends.)
local function record()
  local earlier = {}
  for _, case in ipairs(cases.tracks) do
    for _, take in ipairs(takes(case)) do earlier[take.paths[1]] = true end
    -- The engine takes the new state in its next cycle. A recorder armed since the session was
    -- loaded is disarmed first: armed as it was saved, this Ardour's engine thread can throw when
    -- the take ends (an uninitialised optional in DiskWriter::finish_capture).
    local armed = recorder(case):rec_enable_control()
    armed:set_value(0, PBD.GroupControlDisposition.NoGroup)
    wait_for("the recorder of " .. case.name .. " to be disarmed", function() return armed:get_value() == 0 end)
    ARDOUR.LuaAPI.usleep(SETTLE)
    armed:set_value(1, PBD.GroupControlDisposition.NoGroup)
    wait_for("the recorder of " .. case.name .. " to be armed", function() return armed:get_value() == 1 end)
    ARDOUR.LuaAPI.usleep(SETTLE)
  end
  Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop,
    ARDOUR.TransportRequestSource.TRS_UI)
  wait_for("the locate to the start", function()
    return Session:transport_sample() == 0 and Session:transport_stopped() end)
  Session:maybe_enable_record(false)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  wait_for("the recording to start", function() return Session:actively_recording() end)
  wait_for("the end of the input", function() return Session:transport_sample() >= cases.length end)
  assert(Session:actively_recording(), "the recording stopped on its own")
  Session:disable_record(false, false)
  assert(not Session:actively_recording(), "the recording goes on")
  local ended = Session:transport_sample()
  wait_for("two cycles after the recording", function()
    return Session:transport_sample() >= ended + 2 * tonumber(buffer_size) end)
  assert(Session:transport_rolling(), "the transport stopped on its own")
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  wait_for("the transport to stop", function() return Session:transport_stopped() end)
  for _, case in ipairs(cases.tracks) do
    local new
    wait_for("the take of " .. case.name, function()
      for _, take in ipairs(takes(case)) do
        if not earlier[take.paths[1]] then new = take end
      end
      return new ~= nil
    end)
    assert(#new.paths == case.channels, #new.paths .. " files in the take of " .. case.name)
    for c, path in ipairs(new.paths) do
      say("take", case.name, c - 1, new.region:position():samples(), new.region:start():samples(),
        new.region:length():samples(), path)
    end
  end
end

engine()
assert(load_session(dir, name), "cannot load " .. dir)
if step == "tracks" then
  make_tracks()
  assert(Session:save_state("", false, false, false, false, false) == 0)
elseif step == "build" then
  add_plugins()
  report()
  record()
  assert(Session:save_state("", false, false, false, false, false) == 0)
elseif step == "record" then
  report()
  record()
else
  error("unknown step " .. step)
end
close_session()
say("done", step)
