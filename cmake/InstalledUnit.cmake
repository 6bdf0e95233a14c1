# Run by `cmake --install` (and cpack) with NUNTIO_UNIT_IN (the unit of the README's
# server recipe), NUNTIO_UNIT_WORK (a scratch folder) and NUNTIO_UNIT_BINDIR set:
# installs the bot's unit under lib/systemd/system of the prefix, starting the
# installed program instead of the recipe's copy under /opt.

set(recipe_program /opt/tnuntio-bot/tnuntio-bot)
file(READ "${NUNTIO_UNIT_IN}" unit)

# The recipe's comment gives way to what the installed unit needs.
string(FIND "${unit}" "\n[Unit]\n" at)
if(at LESS 0)
  message(FATAL_ERROR "${NUNTIO_UNIT_IN} has no [Unit] section")
endif()
string(SUBSTRING "${unit}" ${at} -1 unit)
string(FIND "${unit}" "\nExecStart=${recipe_program} " at)
if(at LESS 0)
  message(FATAL_ERROR "${NUNTIO_UNIT_IN} does not start ${recipe_program}")
endif()
string(REPLACE "\nExecStart=${recipe_program} "
  "\nExecStart=${CMAKE_INSTALL_PREFIX}/${NUNTIO_UNIT_BINDIR}/tnuntio-bot " unit "${unit}")
if(unit MATCHES "/opt/")
  message(FATAL_ERROR "${NUNTIO_UNIT_IN} names /opt/ outside its comment and ExecStart")
endif()
set(datadir "${CMAKE_INSTALL_PREFIX}/share/tnuntio")
set(head [=[
# systemd unit for the installed tnuntio-bot. Before enabling it, create its user, put
# the page script where the program looks for it and the settings file into the state
# folder, which holds everything of the session:
#   useradd --system --no-create-home --home-dir /var/lib/tnuntio-bot --shell /usr/sbin/nologin tnuntio
#   install -m 0644 js.abr @datadir@/
#   install -d -m 0700 -o tnuntio -g tnuntio /var/lib/tnuntio-bot
#   install -m 0600 -o tnuntio -g tnuntio ConfTNuntio.ini /var/lib/tnuntio-bot/
# then: systemctl enable --now tnuntio-bot. First login: the code is
# /var/lib/tnuntio-bot/login.png (removed once logged in), and its text is in the
# journal (journalctl -u tnuntio-bot -f).]=])
string(CONFIGURE "${head}" head @ONLY)

# A folder of this installation's own: a plain install and cpack (another prefix) may
# run at the same time.
string(RANDOM LENGTH 12 tag)
set(work "${NUNTIO_UNIT_WORK}/unit-${tag}")
file(WRITE "${work}/tnuntio-bot.service" "${head}${unit}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  FILES "${work}/tnuntio-bot.service")
file(REMOVE_RECURSE "${work}")
