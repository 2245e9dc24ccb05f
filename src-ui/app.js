// An older stand-alone form of the lineup study page's first layer: the map and
// the agent are chosen from drop-down lists (the study page uses picture filters),
// and the tactical map image is loaded from the shell on every render. No page
// includes this file; the program only carries it among its embedded assets.
// It keeps no name tables of its own (lists show ids) so that nothing here can
// drift from the study page; loaded into any page with the desktop bridge, it
// renders into the element with id "app", or into a new one at the end of <body>.
(function () {
  "use strict";

  var MAP_IDS = ["ascent", "split", "breeze", "lotus", "sunset", "haven", "summit"];
  var MISSING_BRIDGE = "桌面原生接口暂不可用";
  var MAP_FAILED = "地图资源暂时不可用";

  var state = { lineups: [], map: MAP_IDS[0], agent: "", status: "" };
  var root = null;

  function invoke(name, args) {
    var bridge = window.__KORVANE__;
    var holders = bridge ? [bridge.core, bridge] : [];
    for (var i = 0; i < holders.length; i += 1) {
      if (holders[i] && typeof holders[i].invoke === "function") {
        try {
          return Promise.resolve(holders[i].invoke(name, args || {}));
        } catch (error) {
          return Promise.reject(error);
        }
      }
    }
    return Promise.reject(new Error(MISSING_BRIDGE));
  }

  // A catalog text gives its list of lineup objects; anything else gives none.
  function readCatalog(text) {
    var parsed = JSON.parse(text);
    var list = parsed && Array.isArray(parsed.lineups) ? parsed.lineups : [];
    return list.filter(function (item) { return item !== null && typeof item === "object"; });
  }

  function textField(value) {
    return typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
  }

  // Distinct non-empty agent ids of the current map, in catalog order.
  function agentsOfMap() {
    var seen = [];
    state.lineups.forEach(function (lineup) {
      var agent = textField(lineup.agentId);
      if (textField(lineup.mapId) === state.map && agent && seen.indexOf(agent) < 0) seen.push(agent);
    });
    return seen;
  }

  function visibleCount() {
    if (!state.agent) return 0;
    return state.lineups.filter(function (lineup) {
      return textField(lineup.mapId) === state.map && textField(lineup.agentId) === state.agent;
    }).length;
  }

  function element(tag, properties, children) {
    var node = document.createElement(tag);
    Object.keys(properties || {}).forEach(function (key) { node[key] = properties[key]; });
    (children || []).forEach(function (child) { node.appendChild(child); });
    return node;
  }

  function select(id, label, options, current, onChange) {
    var list = element("select", { id: id }, options.map(function (option) {
      return element("option", { value: option[0], textContent: option[1], selected: option[0] === current });
    }));
    list.addEventListener("change", function () { onChange(list.value); });
    return element("label", { className: "app-filter" }, [element("span", { textContent: label }), list]);
  }

  function render() {
    var agents = agentsOfMap();
    var image = element("img", { id: "app-map-image", alt: state.map + " map" });
    var status = element("p", { id: "app-status", textContent: state.status });
    root.replaceChildren(
      select("app-map", "地图", MAP_IDS.map(function (id) { return [id, id]; }), state.map, function (value) {
        state.map = value;
        state.agent = "";
        render();
      }),
      select("app-agent", "英雄", [["", "请先选择英雄"]].concat(agents.map(function (id) { return [id, id]; })),
        state.agent, function (value) {
          state.agent = value;
          render();
        }),
      element("p", { id: "app-summary", textContent: state.agent ? visibleCount() + " 个公开点位" : "未选择英雄" }),
      image,
      status);
    // The image arrives anew on every render, as the study page's map view does.
    invoke("desktop_map_asset", { mapFile: state.map + "-map.png" }).then(function (source) {
      image.src = typeof source === "string" ? source : "";
    }, function () {
      status.textContent = MAP_FAILED;
    });
  }

  function start() {
    root = document.getElementById("app");
    if (!root) {
      root = element("div", { id: "app" });
      document.body.appendChild(root);
    }
    render();
    invoke("desktop_offline_catalog").then(function (text) {
      state.lineups = readCatalog(text);
      render();
    }).catch(function () {
      // Without an offline catalog the lists stay empty; the map still shows.
    });
  }

  if (document.body) start();
  else document.addEventListener("DOMContentLoaded", start);
})();
