#pragma once

// The JSON reader and writer as a whole.
#include "json/codec.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/skip.hpp"
#include "json/value.hpp"
#include "json/value_readers.hpp"
#include "json/writer.hpp"
