-- Runs inside ardour7-lua (Ardour's headless Lua session tool) on the Dummy backend. Phase "create" makes a
-- session with a MIDI track playing the plug-in, plays notes, plays and writes automation and saves; phase
-- "reload" opens the saved session in a new process and reads the plug-in's state back.
-- Prints one "PASS name" or "FAIL name: why" line per check and "DONE" at the end.
local dir = os.getenv("KV_SESSION_DIR")
local name = os.getenv("KV_SESSION_NAME") or "kvcheck"
local phase = os.getenv("KV_PHASE") or "create"
local plugin_name = os.getenv("KV_PLUGIN_NAME") or "Korvane Poly Synth"
-- The mode phase "touch" puts the plug-in's lanes in: Touch, Latch or Write.
local lane_mode = os.getenv("KV_LANE_MODE") or "Touch"
-- A value the example's parameters never hold by default, on the VST 0..1 scale.
local probe = 0.3125
local failed = false

local function pass(what) print("PASS " .. what) end
local function fail(what, why) print("FAIL " .. what .. ": " .. tostring(why)); failed = true end
local function check(what, ok, why) if ok then pass(what) else fail(what, why) end return ok end

local function wait_seconds(s) ARDOUR.LuaAPI.usleep(math.floor(s * 1000000)) end

local function roll()
	if not pcall(function() Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI) end) then
		Session:request_transport_speed(1.0, true, ARDOUR.TransportRequestSource.TRS_UI)
	end
	for _ = 1, 200 do
		if Session:transport_rolling() then return true end
		wait_seconds(0.05)
	end
	return false
end

local function stop()
	Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
	for _ = 1, 200 do
		if not Session:transport_rolling() then return end
		wait_seconds(0.05)
	end
end

local function locate(sample)
	Session:request_locate(sample, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	for _ = 1, 200 do
		if Session:transport_sample() == sample then return end
		wait_seconds(0.05)
	end
end

local function send_midi(pi, bytes)
	local parser = ARDOUR.RawMidiParser()
	for _, b in ipairs(bytes) do
		if parser:process_byte(b) then
			pi:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer())
		end
	end
end

-- The loudest peak of the track's meter over a while, in dBFS.
local function peak_over(route, seconds)
	local best = -200
	local steps = math.floor(seconds / 0.02)
	for _ = 1, steps do
		local meter = route:peak_meter()
		-- The meter lists the MIDI channels before the audio ones.
		local streams = meter:input_streams()
		for c = streams:n_midi(), streams:n_midi() + streams:n_audio() - 1 do
			local v = meter:meter_level(c, ARDOUR.MeterType.MeterPeak)
			if v > best then best = v end
		end
		wait_seconds(0.02)
	end
	return best
end

-- The first parameter the user can set, by name; the meter's "Output Level" follows the sound and is skipped.
local function settable_parameter(plugin)
	for i = 0, plugin:parameter_count() - 1 do
		local label = plugin:parameter_label(i)
		if not label:find("Level") then return i, label end
	end
	return nil
end

-- The value the plug-in itself reports (its getParameter), not Ardour's copy of it.
local function param(pi, idx)
	local v = ARDOUR.LuaAPI.get_plugin_insert_param(pi, idx, true)
	return v
end

local function find_track()
	for r in Session:get_routes():iter() do
		if r:name() == "Korvane" then return r end
	end
	return nil
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
if backend:isnil() then
	print("SKIP Ardour: its Dummy backend is missing")
	print("DONE")
	return
end

if phase == "create" then
	local s = create_session(dir, name, 48000)
	if not s then fail("create session", "create_session returned nothing"); print("DONE"); return end
	pass("create session")

	local info = ARDOUR.LuaAPI.new_plugin_info(plugin_name, ARDOUR.PluginType.LXVST)
	if not check("Ardour found the plug-in in LXVST_PATH", not info:isnil(), "no LXVST plug-in named " .. plugin_name) then
		print("DONE"); return
	end
	local tl = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
		ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Korvane",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local route = nil
	for t in tl:iter() do route = t end
	if not check("MIDI track with the plug-in", route ~= nil and not route:nth_plugin(0):isnil(), "no track or no instrument on it") then
		print("DONE"); return
	end
	local proc = route:nth_plugin(0)
	local pi = proc:to_plugininsert()
	local plugin = pi:plugin(0)
	check("plug-in instantiated", plugin:name() == plugin_name, "instrument is " .. plugin:name())
	print("INFO plug-in unique id " .. plugin:unique_id() .. ", " .. plugin:parameter_count() .. " parameters")

	-- A chord into the plug-in itself, played while stopped and while rolling.
	wait_seconds(0.5)
	local silent = peak_over(route, 0.5)
	send_midi(pi, {0x90, 60, 100, 0x90, 64, 100, 0x90, 67, 100})
	local loud = peak_over(route, 1.0)
	print(string.format("INFO meter peak %.1f dBFS before the notes, %.1f dBFS while they play", silent, loud))
	check("plug-in makes sound on notes", loud > -40 and loud > silent + 20, string.format("peak %.1f dBFS", loud))
	send_midi(pi, {0x80, 60, 0, 0x80, 64, 0, 0x80, 67, 0})

	local idx, label = settable_parameter(plugin)
	if not check("a parameter to automate", idx ~= nil, "none without Level in its name") then print("DONE"); return end
	print("INFO automating parameter " .. idx .. " (" .. label .. ")")
	local ac = proc:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, idx), false)
	local al, cl, pd = ARDOUR.LuaAPI.plugin_automation(proc, idx)
	check("the parameter has an automation lane", not ac:isnil() and not al:isnil(), "no automation control")

	-- Playback: a lane holding 0.8 reaches the plug-in's own setParameter while rolling.
	local rate = Session:nominal_sample_rate()
	cl:add(Temporal.timepos_t(0), 0.8, false, true)
	cl:add(Temporal.timepos_t(rate * 30), 0.8, false, true)
	ac:set_automation_state(ARDOUR.AutoState.Play)
	locate(0)
	check("transport rolls", roll(), "transport did not start")
	send_midi(pi, {0x90, 62, 100})
	local playing = peak_over(route, 1.0)
	local got = param(pi, idx)
	check("Play lane reaches the plug-in", math.abs(got - 0.8) < 0.01, "plug-in reads " .. got)
	check("plug-in plays while the transport rolls", playing > -40, string.format("peak %.1f dBFS", playing))
	send_midi(pi, {0x80, 62, 0})
	stop()

	-- Write: values set while rolling are recorded on the lane and reach the plug-in.
	cl:clear_list()
	ac:set_automation_state(ARDOUR.AutoState.Write)
	locate(0)
	roll()
	for i = 1, 20 do
		ac:set_value(0.2 + 0.02 * i, PBD.GroupControlDisposition.NoGroup)
		wait_seconds(0.05)
	end
	stop()
	wait_seconds(0.5)
	print("INFO Write lane holds " .. cl:size() .. " events")
	check("Write lane recorded the values", cl:size() >= 2, "lane has " .. cl:size() .. " events")
	check("Write values reach the plug-in", math.abs(param(pi, idx) - 0.6) < 0.05, "plug-in reads " .. param(pi, idx))

	-- The state to find again after the reload: lane off, the parameter at the probe value.
	cl:clear_list()
	ac:set_automation_state(ARDOUR.AutoState.Off)
	ac:set_value(probe, PBD.GroupControlDisposition.NoGroup)
	wait_seconds(0.3)
	check("parameter set", math.abs(param(pi, idx) - probe) < 0.001, "plug-in reads " .. param(pi, idx))
	Session:save_state("", false, false, false, false, false)
	pass("session saved")
	close_session()
elseif phase == "touch" then
	if not create_session(dir, name, 48000) then fail("create session", "create_session returned nothing"); print("DONE"); return end
	local info = ARDOUR.LuaAPI.new_plugin_info(plugin_name, ARDOUR.PluginType.LXVST)
	if not check("Ardour found the plug-in in LXVST_PATH", not info:isnil(), "no LXVST plug-in named " .. plugin_name) then
		print("DONE"); return
	end
	Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
		ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Korvane",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local route = find_track()
	if not check("MIDI track with the plug-in", route ~= nil and not route:nth_plugin(0):isnil(), "no track or no instrument on it") then
		print("DONE"); return
	end
	local proc = route:nth_plugin(0)
	local plugin = proc:to_plugininsert():plugin(0)
	for i = 0, plugin:parameter_count() - 1 do
		if not plugin:parameter_label(i):find("Level") then
			local ac = proc:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, i), true)
			ac:set_automation_state(ARDOUR.AutoState[lane_mode])
		end
	end
	Session:save_state("", false, false, false, false, false)
	pass("every lane of the plug-in in " .. lane_mode)
	close_session()
else
	local s = load_session(dir, name)
	if not check("session reloaded", s ~= nil, "load_session failed") then print("DONE"); return end
	local route = find_track()
	if not check("track came back", route ~= nil, "no track named Korvane") then print("DONE"); return end
	local proc = route:nth_plugin(0)
	if not check("plug-in came back", not proc:isnil(), "no plug-in on the track") then print("DONE"); return end
	local pi = proc:to_plugininsert()
	local plugin = pi:plugin(0)
	local idx = settable_parameter(plugin)
	local got = param(pi, idx)
	check("parameter came back", math.abs(got - probe) < 0.001, "plug-in reads " .. got)
	send_midi(pi, {0x90, 60, 100})
	local loud = peak_over(route, 1.0)
	check("reloaded plug-in makes sound", loud > -40, string.format("peak %.1f dBFS", loud))
	send_midi(pi, {0x80, 60, 0})
	-- Saved again unchanged, as a snapshot beside the first save, for the shell to compare.
	Session:save_state("resaved", false, false, false, false, false)
	pass("session saved again")
	close_session()
end
print("DONE")
