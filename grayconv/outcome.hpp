// How a conversion ends; main turns each outcome into its message.
#pragma once

enum class Outcome { ok, unreadable, no_magic, malformed, unwritable, no_memory };
