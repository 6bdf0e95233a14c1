# Run by `cmake --install` (and cpack) with NUNTIO_UNIT_IN (a unit of a README server
# recipe in docs/), NUNTIO_UNIT_WORK (a scratch folder) and NUNTIO_UNIT_BINDIR set:
# installs that unit under lib/systemd/system of the prefix, starting the installed
# program instead of the recipe's copy under /opt, with an opening comment that says
# what to set up before enabling it.

get_filename_component(name "${NUNTIO_UNIT_IN}" NAME)
set(datadir "${CMAKE_INSTALL_PREFIX}/share/tnuntio")
set(bindir "${CMAKE_INSTALL_PREFIX}/${NUNTIO_UNIT_BINDIR}")
if(name STREQUAL "tnuntio-bot.service")
  set(recipe_program /opt/tnuntio-bot/tnuntio-bot)
  set(head [=[
# systemd unit for the installed tnuntio-bot. Before enabling it, create its user and
# its state folder, which holds everything of the session, with the settings file and
# the page script (the program looks for js.abr there first, then in @datadir@/):
#   useradd --system --no-create-home --home-dir /var/lib/tnuntio-bot --shell /usr/sbin/nologin tnuntio
#   install -d -m 0700 -o tnuntio -g tnuntio /var/lib/tnuntio-bot
#   install -m 0600 -o tnuntio -g tnuntio ConfTNuntio.ini /var/lib/tnuntio-bot/
#   install -m 0644 js.abr /var/lib/tnuntio-bot/
# then: systemctl enable --now tnuntio-bot. First login: the code is
# /var/lib/tnuntio-bot/login.png (removed once logged in), and its text is in the
# journal (journalctl -u tnuntio-bot -f).]=])
elseif(name STREQUAL "tnuntio-gateway.service")
  set(recipe_program /opt/tnuntio/tnuntio-gateway)
  set(head [=[
# systemd unit for the installed tnuntio-gateway. Before enabling it, create its user and
# its state folder with the configuration (the sample @datadir@/tnuntio-gateway.ini)
# and the page script, which the configuration names for every session
# ([Session Tnuntio Comp] Caminho JS=/var/lib/tnuntio-gateway/js.abr):
#   useradd --system --home-dir /var/lib/tnuntio-gateway --shell /usr/sbin/nologin tnuntio
#   install -d -m 0700 -o tnuntio -g tnuntio /var/lib/tnuntio-gateway
#   install -m 0600 -o tnuntio -g tnuntio @datadir@/tnuntio-gateway.ini /var/lib/tnuntio-gateway/gateway.ini
#   install -m 0644 js.abr /var/lib/tnuntio-gateway/
#   @bindir@/tnuntio-gateway --new-key   (its ApiKeyHash line goes into [Gateway] of gateway.ini)
# then: systemctl enable --now tnuntio-gateway; journalctl -u tnuntio-gateway -f.
# The configuration, the database gateway.db and every session's data folder live in
# /var/lib/tnuntio-gateway, the only place the service may write.]=])
else()
  message(FATAL_ERROR "no installed form known for ${NUNTIO_UNIT_IN}")
endif()
string(CONFIGURE "${head}" head @ONLY)

file(READ "${NUNTIO_UNIT_IN}" unit)
# The recipe's comment gives way to the installed unit's.
string(FIND "${unit}" "\n[Unit]\n" at)
if(at LESS 0)
  message(FATAL_ERROR "${NUNTIO_UNIT_IN} has no [Unit] section")
endif()
string(SUBSTRING "${unit}" ${at} -1 unit)
string(FIND "${unit}" "\nExecStart=${recipe_program} " at)
if(at LESS 0)
  message(FATAL_ERROR "${NUNTIO_UNIT_IN} does not start ${recipe_program}")
endif()
get_filename_component(program "${recipe_program}" NAME)
string(REPLACE "\nExecStart=${recipe_program} " "\nExecStart=${bindir}/${program} " unit "${unit}")
if(unit MATCHES "/opt/")
  message(FATAL_ERROR "${NUNTIO_UNIT_IN} names /opt/ outside its comment and ExecStart")
endif()

# A folder of this installation's own: a plain install and cpack (another prefix) may
# run at the same time.
string(RANDOM LENGTH 12 tag)
set(work "${NUNTIO_UNIT_WORK}/unit-${tag}")
file(WRITE "${work}/${name}" "${head}${unit}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  FILES "${work}/${name}")
file(REMOVE_RECURSE "${work}")
