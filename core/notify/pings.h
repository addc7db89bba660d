// Pings: quiet hours, the summary line, pet lines and the ping command.
#pragma once
