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
if same > PER_ADDRESS or (mine and downloads > DOWNLOADS) then
  r.resp_header["Retry-After"] = "5"
  return 503
end
