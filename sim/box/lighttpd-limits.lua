-- The instrument's web server: no client address holds more than four
-- connections, and no more than sixteen trace downloads run at once (each
-- holds a wavetap and a connection to the command service). Run by
-- mod_magnet on each request once its headers are in; a request over
-- either limit is answered 503 at once, and nothing is started for it.
local PER_ADDRESS = 4
local DOWNLOADS = 16
local DOWNLOAD = "/cgi-bin/wavetap"

local r = lighty.r
local addr = r.req_attr["request.remote-addr"]
local mine = r.req_attr["uri.path"] == DOWNLOAD
local same, downloads = 0, 0
-- Every connection is counted, this one too, those still reading their
-- request among them.
for other in lighty.server.irequests() do
  if other.req_attr["request.remote-addr"] == addr then
    same = same + 1
  end
  if other.req_attr["uri.path"] == DOWNLOAD then
    downloads = downloads + 1
  end
end
-- The answer says why, and when to try again (a body of our own keeps the
-- header, which the server's own error page would drop).
local function busy(why)
  r.resp_header["Retry-After"] = "5"
  r.resp_header["Content-Type"] = "text/plain"
  r.resp_body.set({ why .. "; try again in a few seconds.\n" })
  return 503
end
if same > PER_ADDRESS then
  return busy("More than " .. PER_ADDRESS .. " connections from your address")
end
if mine and downloads > DOWNLOADS then
  return busy(DOWNLOADS .. " trace downloads are running")
end
