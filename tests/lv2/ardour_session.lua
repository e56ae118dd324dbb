-- Drives one Ardour session headless, through ardour7-lua and its "None (Dummy)" backend, for
-- ardour_session_test.py:
--
--   ardour7-lua ardour_session.lua STEP SESSION_DIR SESSION_NAME BUFFER_SIZE CASES EXPORT_DIR PRESET_ID
--
-- STEP "tracks": one track per case with one region the length of the input, left without fades,
--   and a line "source TRACK CHANNEL PATH" for each file that the region plays; the caller writes
--   the input into those files (this Ardour's Lua has no binding for importing a file).
-- STEP "build": the plug-in on each track by its URI, set by its preset or by explicit values, an
--   automation step where the case asks for one; each channel wired to its own input of the master
--   bus; then exported, and the session saved.
-- STEP "export": the saved session loaded again and exported as it stands.
--
-- CASES is a Lua file returning { length = SAMPLES, tracks = { { name, channels, uri, preset or
-- values, step = { control, at, value } }, ... } }. Every step prints what Ardour reports: the
-- controls' values and ranges, the presets it lists, the instances per track, the channel of the
-- export that each track channel fills.

local step, dir, name, buffer_size, cases_file, export_dir, preset_id = table.unpack(arg)
local cases = dofile(cases_file)

-- One line of fields separated by tabs, for the caller to read.
local function say(...)
  local fields = {}
  for i = 1, select("#", ...) do fields[i] = tostring(select(i, ...)) end
  io.stdout:write(table.concat(fields, "\t"), "\n")
  io.stdout:flush()
end

local function engine()
  assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no Dummy backend")
  AudioEngine:set_device_name("Silence")
  AudioEngine:set_sample_rate(44100)
  AudioEngine:set_buffer_size(tonumber(buffer_size))
  assert(AudioEngine:start(false) == 0, "the engine did not start")
end

local function track(case)
  local route = Session:route_by_name(case.name)
  assert(not route:isnil(), "no track " .. case.name)
  return route:to_track()
end

local function make_tracks()
  -- The export reads the master bus's ports; they need not reach the (Dummy) device's outputs.
  local master = Session:master_out()
  for i = 0, master:n_outputs():n_audio() - 1 do master:output():audio(i):disconnect_all() end
  Session:cfg():set_native_file_data_format(ARDOUR.SampleFormat.Float)
  Session:cfg():set_native_file_header_format(ARDOUR.HeaderFormat.WAVE)
  -- The input plays as it is: no fades at the ends of regions (by default Ardour fades a region's
  -- first and last 64 samples), none where the transport starts or stops.
  Session:cfg():set_use_region_fades(false)
  Session:cfg():set_use_transport_fades(false)
  for _, case in ipairs(cases.tracks) do
    local t = Session:new_audio_track(case.channels, case.channels, nil, 1, case.name,
      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false):front()
    assert(t:name() == case.name, "track named " .. t:name())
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
  end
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
    local processor = ARDOUR.LuaAPI.new_plugin(Session, case.uri, ARDOUR.PluginType.LV2, "")
    assert(not processor:isnil(), "Ardour found no plug-in " .. case.uri)
    assert(t:add_processor_by_index(processor, 0, nil, true) == 0, "the plug-in did not fit " .. case.name)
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
  end
end

-- Each track channel into its own master input; no panner anywhere: a mono track has none, and
-- the stereo tracks' and the master's are bypassed, so that each output port takes its input.
local function wire()
  local master = Session:master_out()
  master:panner_shell():set_bypassed(true)
  for i = 0, master:n_inputs():n_audio() - 1 do master:input():audio(i):disconnect_all() end
  local input = 0
  for _, case in ipairs(cases.tracks) do
    local t = track(case)
    t:panner_shell():set_bypassed(true)
    for c = 0, case.channels - 1 do
      local port = t:output():audio(c)
      port:disconnect_all()
      assert(port:connect(master:input():audio(input):name()) == 0, "cannot connect " .. port:name())
      input = input + 1
    end
  end
  assert(input == master:n_outputs():n_audio(), "the master bus has " .. master:n_outputs():n_audio() ..
    " outputs for " .. input .. " track channels")
end

local function report()
  local input = 0
  for _, case in ipairs(cases.tracks) do
    local t = track(case)
    local insert = t:nth_plugin(0):to_insert()
    say("instances", case.name, insert:get_count())
    local plugin = insert:plugin(0)
    local presets = {}
    for preset in plugin:get_info():get_presets(false):iter() do presets[#presets + 1] = preset.label end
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
    for c = 0, case.channels - 1 do
      assert(t:output():audio(c):connected_to(Session:master_out():input():audio(input):name()),
        case.name .. " is not wired to master input " .. input)
      say("channel", case.name, c, input)
      input = input + 1
    end
  end
end

local function export()
  local e = Session:simple_export()
  assert(e:set_preset(preset_id), "Ardour has no export preset " .. preset_id)
  e:set_range(0, cases.length)
  e:set_folder(export_dir)
  e:set_name("export")
  assert(e:check_outputs(), "the master bus has no outputs to export")
  assert(e:run_export(), "the export failed")
end

engine()
assert(load_session(dir, name), "cannot load " .. dir)
if step == "tracks" then
  make_tracks()
  assert(Session:save_state("", false, false, false, false, false) == 0)
elseif step == "build" then
  add_plugins()
  wire()
  report()
  export()
  assert(Session:save_state("", false, false, false, false, false) == 0)
elseif step == "export" then
  report()
  export()
else
  error("unknown step " .. step)
end
close_session()
say("done", step)
