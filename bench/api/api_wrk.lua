-- wrk script for bench/api/api_wrk.sh: GET /api/state, or with the argument "post" POST
-- /api/targets with a new valid target each time (each thread numbers its own names). Prints one
-- table row: requests/s, latency percentiles in ms, and the requests that failed (a status other
-- than 2xx, or a socket error).
local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("thread_number", #threads)
end

function init(args)
  mode = args[1] or "get"
  persona = args[2] or "busy-bakery-owner"
  -- Names stay unique across runs: the run's tag, then the thread's number.
  tag = (args[3] or "R") .. "T" .. thread_number .. "N"
  sent = 0
  if mode == "post" then
    wrk.method = "POST"
    wrk.path = "/api/targets"
    wrk.headers["Content-Type"] = "application/json"
  end
end

function request()
  if mode ~= "post" then return wrk.format() end
  sent = sent + 1
  local body = '{"name":"' .. tag .. sent .. '","ageGroup":"35-50","gender":"female",' ..
      '"personaId":"' .. persona .. '","personaSource":"base"}'
  return wrk.format(nil, nil, nil, body)
end

function done(summary, latency, requests)
  local e = summary.errors
  local failed = e.status + e.connect + e.read + e.write + e.timeout
  io.stderr:write(string.format("errors: status %d connect %d read %d write %d timeout %d\n",
      e.status, e.connect, e.read, e.write, e.timeout))
  io.write(string.format("ROW %.0f %.2f %.2f %.2f %.2f %d %d\n",
      summary.requests / (summary.duration / 1e6),
      latency:percentile(50) / 1000, latency:percentile(95) / 1000,
      latency:percentile(99) / 1000, latency.max / 1000, failed, summary.requests))
end
