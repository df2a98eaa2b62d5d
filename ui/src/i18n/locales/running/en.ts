// The running-turns list and chip.
const running = {};

export default running;
