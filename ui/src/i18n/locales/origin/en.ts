// Where a conversation came from.
const origin = {};

export default origin;
