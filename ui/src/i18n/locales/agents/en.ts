// The agent editor.
const agents = {};

export default agents;
