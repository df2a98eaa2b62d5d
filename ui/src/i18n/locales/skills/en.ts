// The Skills screen and the skills gallery.
const skills = {};

export default skills;
