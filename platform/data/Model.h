#pragma once

namespace data {

class Model;

}  // namespace data
