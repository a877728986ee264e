#pragma once
#include <string>

// The model most store tests use: records with a to-one detail (cascade), labels many-to-many (deny on the
// label side), and an entity hierarchy with an ordered to-many.
inline const std::string kTestModelJSON = R"({
  "version": "Test 1",
  "entities": [
    {"name": "Record", "class": "TestRecord", "attributes": [
        {"name": "uid", "type": "string"},
        {"name": "date", "type": "date"},
        {"name": "level", "type": "integer16", "default": 5},
        {"name": "flagged", "type": "boolean", "default": false},
        {"name": "weight", "type": "double"},
        {"name": "blob", "type": "binary"},
        {"name": "extras", "type": "transformable"},
        {"name": "scratch", "type": "string", "transient": true}],
     "relationships": [
        {"name": "detail", "destination": "Detail", "inverse": "record", "deleteRule": "cascade"},
        {"name": "labels", "destination": "Label", "inverse": "records", "toMany": true}]},
    {"name": "Detail", "attributes": [
        {"name": "note", "type": "string"},
        {"name": "photo", "type": "string"},
        {"name": "lat", "type": "double", "default": -1},
        {"name": "lon", "type": "double", "default": -1}],
     "relationships": [
        {"name": "record", "destination": "Record", "inverse": "detail"}]},
    {"name": "Label", "attributes": [
        {"name": "name", "type": "string", "optional": false},
        {"name": "count", "type": "integer32", "default": 0}],
     "relationships": [
        {"name": "records", "destination": "Record", "inverse": "labels", "toMany": true, "deleteRule": "deny"}]},
    {"name": "Item", "abstract": true, "attributes": [{"name": "title", "type": "string"}],
     "relationships": [
        {"name": "children", "destination": "Item", "inverse": "parent", "toMany": true, "ordered": true,
         "deleteRule": "cascade"},
        {"name": "parent", "destination": "Item", "inverse": "children"}]},
    {"name": "Task", "parent": "Item", "attributes": [{"name": "done", "type": "boolean"}]},
    {"name": "Photo", "parent": "Item", "attributes": [{"name": "size", "type": "integer64"}]}
  ]
})";
