// Engine names, hints and readiness words, by engine id.
const engine = {};

export default engine;
