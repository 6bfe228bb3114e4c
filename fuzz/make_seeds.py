#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/corpus/ from the shipped files and from
small made-up examples. Run from anywhere; rewrites the corpus folders."""
import pathlib
import struct
import zlib

root = pathlib.Path(__file__).resolve().parent.parent
corpus = root / "fuzz" / "corpus"


def put(target, name, data):
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    (folder / name).write_bytes(data)


const = (root / "data" / "const.dat").read_bytes()
english = (root / "data" / "lang" / "English.lan").read_bytes()
german = (root / "data" / "lang" / "German.lan").read_bytes()

proxies = ("127.0.0.1:18881|Germany|DE|13.40|52.52;127.0.0.1:18882|France|FR|2.35|48.85;"
           "10.1.2.3:8080|United States|US|-77.03|38.90;[::1]:3128|Japan|JP|139.69|35.69")
supers = "127.0.0.1:18883|Japan|JP|139.69|35.69;10.9.9.9:80|Canada|CA|-75.69|45.42"

# INI documents and the settings store.
put("fuzz_ini_document", "const.dat", const)
put("fuzz_ini_document", "setting.dat",
    "[setting]\r\nRunTimes=3\r\nNORMAL_IPS=" + proxies + "\r\nfrmMain.Rect=10,20,300,400\r\n\r\n"
    "[ShowAgain]\r\n7=0\r\n[ShowAgainModuleResult]\r\n7=6\r\n")
put("fuzz_ini_document", "utf16le.dat", b"\xff\xfe" + "[setting]\r\nApp.Name=Gr\u00fc\u00dfe\r\n".encode("utf-16-le"))
put("fuzz_ini_document", "utf16be.dat", b"\xfe\xff" + "[setting]\r\nLanguage=Deutsch\r\n".encode("utf-16-be"))
put("fuzz_ini_document", "bom.dat", b"\xef\xbb\xbf[Flag]\nAllUsers=1\n")
put("fuzz_ini_document", "ansi.dat", b"[setting]\r\nCity=K\xf6ln\r\n; comment\r\n[ x ]\r\n=empty\r\nkey=\r\n")

# Language files.
put("fuzz_language_file", "English.lan", english)
put("fuzz_language_file", "German.lan", german)
put("fuzz_language_file", "small.lan",
    "[Info]\r\nLanguage=Test\r\n[AppRes]\r\nMSGBox.CHKNET=Check<BR>the network<SP>\r\n"
    "[TfrmMain]\r\nbtnHide.Caption=&Hide\r\n")

# Skin files: the shipped sources packed as the build packs them.
def pack(strings, sheet):
    payload = "".join(line + "\n" for line in strings) + "\n" + sheet
    raw = payload.encode("utf-8")
    return b"CLSK\x01" + struct.pack(">I", len(raw)) + zlib.compress(raw, 9), raw

for skin in ("Dark", "Light.nsf"):
    lines = [l for l in (root / "skins" / (skin + ".strings")).read_text().splitlines()
             if l and not l.startswith("#")]
    sheet = (root / "skins" / (skin + ".qss")).read_text()
    packed, raw = pack(lines, sheet)
    put("fuzz_skin_file", skin + ".skn", packed)
    put("fuzz_skin_file", skin + ".text", b"\x00" + raw)
put("fuzz_skin_file", "empty.text", b"\x00\n")

# Update answers.
put("fuzz_update_answer", "latest", "magicword=fuzzmagic\r\nResult=0\r\n")
put("fuzz_update_answer", "new-version",
    "MagicWord=FUZZMAGIC\nResult=1\ninfo=Version 2.0 is out\npage=http://127.0.0.1:8480/download\n"
    "Banner.Text=Hello\n")
put("fuzz_update_answer", "push-lists",
    "magicword=fuzzmagic\r\nResult=0\r\n__MODIFY__.NORMAL_IPS=" + proxies +
    "\r\n__MODIFY__.SUPER_IPS=" + supers + "\r\n__MODIFY__.ChangeIPTime=5\r\n")
put("fuzz_update_answer", "refused",
    "magicword=fuzzmagic\r\n__MODIFY__.FireFoxPath=/bin/sh\r\n__MODIFY__. App.GUID =x\r\n"
    "__MODIFY__.Path.Flags=..\\..\\etc\r\n__MODIFY__.app.magicword=other\r\n")
put("fuzz_update_answer", "push-gateway-lists",
    "magicword=fuzzmagic\r\n__MODIFY__.NORMAL_IPS=socks5://al:s3cret%40x@127.0.0.1:1080|Germany|DE|13.40|52.52;"
    "http://bob:pw@127.0.0.1:3128|France|FR|2.35|48.85;127.0.0.1:18881|Germany|DE|13.40|52.52\r\n"
    "__MODIFY__.SUPER_IPS=socks5h://[::1]:1080|Japan|JP|139.69|35.69\r\n")
put("fuzz_update_answer", "wrong-word", "magicword=nope\r\n__MODIFY__.NORMAL_IPS=1.2.3.4:80|X|XX|0|0\r\n")

# Proxy lists.
put("fuzz_proxy_lines", "lists", proxies + supers)
put("fuzz_proxy_lines", "one", "127.0.0.1:3128|Germany|DE|13.40|52.52")
# Address fields as URLs (made-up credentials): schemes in any case, escapes,
# a raw "@" in the password, and the forms that must be refused.
put("fuzz_proxy_lines", "urls",
    "socks5://al:s3cret@127.0.0.1:1080|Germany|DE|13.40|52.52;SOCKS5H://u%40x:p@ss@[::1]:1080|Germany|DE|1|2;"
    "http://bob:pw@10.1.2.3:3128|Germany|DE|1|2;http://10.1.2.3:8080|France|FR|2|3;"
    "socks5://127.0.0.2:1080|Japan|JP|4|5")
put("fuzz_proxy_lines", "urls-odd",
    "socks5://:p@h:1|A|AA|0|0;socks5://u:p%0D%0A@h:1|A|AA|0|0;https://h:443|A|AA|0|0;socks4://h:1|B|BB|0|0;"
    "http://h:80/path|B|BB|0|0;socks5://u:p@h:0|C|CC|0|0;u:p@h:1|C|CC|0|0;socks5://u:%zz@h:1|A|AA|0|0")
put("fuzz_proxy_lines", "odd", "noport|Nowhere|UN;:80|;a:b:c|x|un|1|2;;host:65536|Big|BG;host:0080|\\'q\\'|QQ")

# Address parameters.
put("fuzz_url_params", "page", "http://127.0.0.1:8480/page.php?pid=CLK&ver=1.0.0.1&lang=English&q=a+b%20c")
put("fuzz_url_params", "qvtx", "qvtx:cmd=open&url=http%3A%2F%2F127.0.0.1%2Fx&x=%%&bad=%zz")
put("fuzz_url_params", "ansi", "?name=K%F6ln&empty=&=v&&k")

# A Firefox profile's prefs.js and user.js, split at a NUL byte.
put("fuzz_firefox_prefs", "default", 'user_pref("browser.startup.page", 3);\n\0')
put("fuzz_firefox_prefs", "manual",
    'user_pref("network.proxy.type", 1);\nuser_pref("network.proxy.http", "10.0.0.1");\n\0'
    'user_pref("my.own", true);\r\n')
put("fuzz_firefox_prefs", "old_block",
    'user_pref("network.proxy.type", 0);\n\0'
    '// Cloakline proxy: begin\nuser_pref("network.proxy.type", 0);\n// Cloakline proxy: end\n')
put("fuzz_firefox_prefs", "profiles",
    "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n"
    "\n[Profile1]\nIsRelative=0\nPath=/home/u/other\n")

# Restore journals: a whole one, one with odd bytes, and one cut short.
journal_body = ("cloakline restore journal 1\n"
                ":gsettings/org.gnome.system.proxy :mode ='none'\n"
                ":gsettings/org.gnome.system.proxy :ignore-hosts -\n"
                ":kioslaverc :%5Chome%5Cu%5C.config%5Ckioslaverc =S[Proxy%20Settings]%0AProxyType=2%0A\n")
put("fuzz_journal", "whole", journal_body + "end 3 " + format(zlib.crc32(journal_body.encode()), "08X") + "\n")
put("fuzz_journal", "odd_bytes", b"store\0key\0va%lue\n\r\x00\xff =\0")
put("fuzz_journal", "cut", journal_body[:70])

# Local information answers.
put("fuzz_local_info", "answer",
    "IP=203.0.113.7\r\nCOUNTRY_SHORT=NL\r\nCOUNTRY_LONG=Netherlands\r\nCITY=Amsterdam\r\n")
put("fuzz_local_info", "refused", "ip=1.2.3.4\nCountry_Short=cn\nCOUNTRY_LONG=China\nCITY=Beijing\n")
put("fuzz_local_info", "traversal", "IP={1}\rCOUNTRY_SHORT=..\\..\\x\rCITY=a=b=c\r")

# Status-panel commands (the first four bytes of each are the colour of the built commands).
for name, text in {
    "target": "Target,True,C:\\prog\\res\\flags\\DE.PNG,10.1.2.3,Germany,Berlin,100,100",
    "local-a": "LocalA,50,80",
    "text": "Info_Text,Hiding, please wait,16711680",
    "text2": "Info_Text2,Ready,-1",
    "fade": "Fade,Target,in,100",
    "turn": "Turn,Local",
    "background": "Background,C:\\prog\\res\\bg,1.png",
    "city-commas": "Local,False,flag,a,b,1.2.3.4,Country,City, with, commas,5,6",
}.items():
    put("fuzz_flash_commands", name, b"\x00\x00\xff\x00" + text.encode())

# Messages between instances, as the channel frames them.
def frame(name, wparam=0, lparam=0, data=None, tag=0):
    body = struct.pack("<H", len(name)) + name.encode() + struct.pack("<qqBQ", wparam, lparam,
                                                                      0 if data is None else 1, tag)
    payload = b"" if data is None else data
    body += struct.pack("<I", len(payload)) + payload
    return b"KTIM" + struct.pack("<I", len(body)) + body

for name in ("KT GetAppID", "KT CloseApp", "KT IfBusy", "KT BringtoFront", "KT CmdParam",
             "WM_QUERYENDSESSION", "KT ForceForeground"):
    put("fuzz_instance_message", name.replace(" ", "_"), frame(name))
put("fuzz_instance_message", "copydata", frame("WM_COPYDATA", data="/home/u/Gr\u00fc\u00dfe.txt".encode("utf-16-le")))
put("fuzz_instance_message", "copydata-odd", frame("WM_COPYDATA", data=b"a\x00\x00\xd8b", tag=7))
put("fuzz_instance_message", "reply", b"KTIR" + struct.pack("<q", 20261209))
put("fuzz_instance_message", "path", "/home/user/My Documents/file name.txt")

# Requests to the server: targets, parameter values, flag names and touch addresses.
for name, text in {
    "getinfo": "/getinfo?MagicWord=cloakline-reference",
    "update": "/update?ACTION=Update&LANG=English&PID=CLK&VER=01000001&OS=Linux",
    "update-encoded": "ACTION=update&PID=C%4CK+1&VER=0100000a#frag",
    "redirect": "/redirect?ACTION=privary",
    "touch": "/touch?ip=127.0.0.21",
    "touch-port": "10.0.0.5:3128",
    "touch-name": "proxy-1.example.net",
    "touch-broken": "/touch?ip=1.2.3.4%0D%0AX:y&ip=%00",
    "touch-url": "socks5://u:p@10.0.0.5:1080",
    "flag": "DE.PNG",
    "flag-lower": "un.png",
    "flag-climb": "../etc/passwd",
    "escapes": "%zz%4%+%2B&=&&name=a%3Db",
    "html": "<script>alert('x')</script>&amp;\"",
}.items():
    put("fuzz_server_requests", name, text)

# The server's tables: the demo's range table and inventory, a release line in front.
put("fuzz_server_tables", "ranges.csv", (root / "data" / "demo" / "ranges.csv").read_bytes())
put("fuzz_server_tables", "inventory.csv", (root / "data" / "demo" / "inventory.csv").read_bytes())
put("fuzz_server_tables", "release-and-inventory",
    "1.0.0.2|Cloakline 1.0.0.2 is ready|http://127.0.0.1:8480/download\r\n"
    "10.1.2.3:3128 , de , Germany , 13.40 , 52.52 , 1\r\n"
    "10.0.0.2:3128,CI,Cote d'Ivoire,-5.55,7.54,0\r\n"
    "proxy-1.example.net:8080,AT,\u00d6sterreich,16.37,48.21,0\r\n"
    "# a comment\r\n\r\n"
    "10.1.2.3,DE,Germany,1,2,0\r\n")
put("fuzz_server_tables", "gateway-inventory",
    "1.0.0.3|Gateway proxies|http://127.0.0.1:8480/download\r\n"
    "socks5://al:s3cret%40x@10.1.2.3:1080,DE,Germany,13.40,52.52,0\r\n"
    "HTTP://bob:p@ss@proxy-1.example.net:3128,FR,France,2.35,48.85,1\r\n"
    "socks5h://10.1.2.4:1080,JP,Japan,139.69,35.69,0\r\n"
    "http://10.1.2.5:8080,US,United States,-77.03,38.90,0\r\n"
    "socks5://u:a%2Cb%0A@10.1.2.6:1080,DE,Germany,1,2,0\r\n"
    "socks5://u:p@[::1]:1080,DE,Germany,1,2,0\r\n")
put("fuzz_server_tables", "ranges-mixed",
    "127.0.0.0, 127.0.0.255 ,FR,France,Paris, 1er\n"
    "10.0.0.0,10.255.255.255,US,United States,\n"
    "0.0.0.0,0.0.0.0,de,Germany,Berlin\n"
    "255.255.255.255,255.255.255.255,JP,Japan,Tokyo\n")
put("fuzz_server_tables", "ranges-wrong", "1.1.1.1,1.1.1.1,DE,Germany,Berlin\n2.2.2.2,1.1.1.1,DE,Germany,\n")
put("fuzz_server_tables", "addresses", "127.0.0.21\n01.2.3.4\n255.255.255.255\n1.2.3\n")

# What a balancer sends the server first: PROXY protocol headers (text and
# binary), and "peer, X-Forwarded-For, trusted entries" as lines.
signature = b"\r\n\r\n\x00\r\nQUIT\n"
for name, data in {
    "v1-tcp4": "PROXY TCP4 192.0.2.7 127.0.0.1 51000 8080\r\nGET /update HTTP/1.1\r\n\r\n",
    "v1-tcp6": "PROXY TCP6 2001:db8::7 ::1 51000 8080\r\n",
    "v1-mapped": "PROXY TCP6 ::ffff:10.0.0.1 0:0:0:0:0:0:0:1 1 65535\r\n",
    "v1-unknown": "PROXY UNKNOWN\r\n",
    "v2-tcp4": signature + bytes([0x21, 0x11, 0, 16, 192, 0, 2, 7, 127, 0, 0, 1, 0xC7, 0x38, 0x1F, 0x90,
                                  0x04, 0x00, 0x01, 0x00]) + b"GET",
    "v2-tcp6": signature + bytes([0x21, 0x21, 0, 36, 0x20, 0x01, 0x0d, 0xb8] + [0] * 7 + [7] + [0] * 15 + [1]
                                 + [0, 80, 0, 80]),
    "v2-local": signature + bytes([0x20, 0x00, 0, 0]),
    "forwarded": "127.0.0.1\n1.1.1.1, 192.0.2.7 ,\t10.1.2.3\n127.0.0.1\n10.0.0.0/8\n",
    "forwarded-v6": "::ffff:127.0.0.1\n2001:DB8::0:7,fe80::1\n::ffff:127.0.0.0/104\nfe80::/10\n",
}.items():
    put("fuzz_server_client_address", name, data)

# What clients send the gateway: proxy request heads, SOCKS5 greetings with their requests.
for name, data in {
    "get-absolute": "GET http://example.org:8080/a/b?c=1 HTTP/1.1\r\nHost: example.org:8080\r\n"
                    "Proxy-Connection: keep-alive\r\nConnection: keep-alive, X-Hop\r\nX-Hop: 1\r\n\r\n",
    "post-chunked": "POST http://127.0.0.1/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                    "Expect: 100-continue\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "connect": "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\nProxy-Authorization: Basic YTpi\r\n\r\n",
    "connect-v6": "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\n\r\n",
    "origin-form": "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    "garbage": b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",
    "socks-domain": bytes([5, 2, 0, 2, 5, 1, 0, 3, 11]) + b"example.org" + bytes([1, 187]),
    "socks-ipv4": bytes([5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0, 80]),
    "socks-ipv6": bytes([5, 1, 0, 5, 1, 0, 4] + [0x20, 1, 0xd, 0xb8] + [0] * 11 + [1, 0x1f, 0x90]),
    "socks-bind": bytes([5, 1, 0, 5, 2, 0, 1, 10, 0, 0, 1, 0, 21]),
    "socks-reply": bytes([5, 0, 0, 1, 0, 0, 0, 0, 0, 0]),
    "login": "user:pa55:word",
}.items():
    put("fuzz_gateway_request", name, data)

# Request heads to the server, the first byte saying where the first read ends.
for name, data in {
    "update": "GET /update?ACTION=Update&PID=CLK&VER=01000001 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    "head-split": "HEAD /health HTTP/1.0\r\nConnection: keep-alive\r\nX-Forwarded-For: 203.0.113.9\r\n\r\n",
    "smuggled": "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 44\r\n\r\n"
                "GET /touch?ip=10.0.0.7 HTTP/1.1\r\nHost: x\r\n\r\n",
    "chunked": "GET /health HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
    "post": "POST /touch HTTP/1.1\r\nContent-Length: 3\r\n\r\nx=1",
    "long-target": "GET /update?pad=" + "a" * 9000 + " HTTP/1.1\r\n\r\n",
    "long-line": "GET / HTTP/1.1\r\nX-Pad: " + "b" * 8200 + "\r\n\r\n",
    "proxy-v1": "PROXY TCP4 203.0.113.9 127.0.0.1 5555 80\r\nGET /checkip HTTP/1.1\r\n\r\n",
}.items():
    put("fuzz_server_request_head", name, bytes([1 if name == "head-split" else 0]) + data.encode())

# The kernel's TCP tables, as this machine kind writes them.
put("fuzz_tcp_table", "tcp",
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:22C3 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1110 1 "
    "00000000e66c6d20 100 0 0 10 0\n"
    "   1: 0100007F:A05C 0100007F:22C3 01 00000000:00000000 00:00000000 00000000     0        0 2120006 2 "
    "00000000301bfa82 20 0 0 10 -1\n")
put("fuzz_tcp_table", "tcp6",
    "  sl  local_address                         remote_address                        st tx_queue rx_queue\n"
    "   0: 0000000000000000FFFF00000100007F:AAC0 0000000000000000FFFF00000100007F:22C3 01 00000000:00000000 "
    "00:00000000 00000000  1000        0 2120008 2 000000008e95be3a 20 0 0 10 -1\n"
    "   1: 00000000000000000000000001000000:494E 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 2120007 1 000000008d71044e 100 0 0 10 0\n")
put("fuzz_tcp_table", "link", "socket:[2120006]")
