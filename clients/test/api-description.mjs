// Checks replies of the agent against docs/openapi.yaml: the route and status
// must be described, and a JSON body must match the described schema.
import { readFileSync } from "node:fs";

/**
 * @param {string} descriptionPath docs/openapi.yaml
 * @param {(name: string) => Promise<any>} load imports a package of the test's own folder
 */
export async function loadDescription(descriptionPath, load) {
  const YAML = await load("yaml");
  const Ajv2020 = (await load("ajv/dist/2020.js")).default;
  const addFormats = (await load("ajv-formats")).default;
  const description = YAML.parse(readFileSync(descriptionPath, "utf8"));
  const ajv = new Ajv2020({ strict: false, allErrors: true, validateSchema: false });
  addFormats(ajv);
  ajv.addSchema(description, "openapi");

  // Literal paths before templated ones: /api/documents/combine is not a document id.
  const routes = Object.keys(description.paths)
    .map((template) => ({
      template,
      pattern: new RegExp(`^${template.replace(/\{[^}]+\}/g, "[^/]+")}$`),
      parameters: (template.match(/\{/g) || []).length,
    }))
    .sort((a, b) => a.parameters - b.parameters);
  const validators = new Map();
  const checked = new Set();

  function resolve(node) {
    let current = node;
    while (current && current.$ref) {
      const pointer = current.$ref.replace(/^#\//, "").split("/")
        .map((part) => part.replace(/~1/g, "/").replace(/~0/g, "~"));
      current = pointer.reduce((value, key) => value[key], description);
    }
    return current;
  }

  function escape(part) {
    return part.replace(/~/g, "~0").replace(/\//g, "~1");
  }

  /**
   * Throws when a reply does not match the description.
   * @param {{method: string, url: string, status: number, contentType: string, body: string}} reply
   */
  function check({ method, url, status, contentType, body }) {
    const path = new URL(url).pathname;
    const verb = method.toLowerCase();
    const route = routes.find((candidate) => candidate.pattern.test(path) && description.paths[candidate.template][verb]);
    const where = `${method} ${path} → ${status}`;
    if (!route) throw new Error(`${where}: the route is not described`);
    const operation = description.paths[route.template][verb];
    const key = String(status) in operation.responses ? String(status) : "default";
    const response = resolve(operation.responses[key]);
    if (!response) throw new Error(`${where}: the status is not described`);
    checked.add(`${method} ${route.template} ${status}`);
    const json = /^application\/json/i.test(contentType);
    const content = response.content || {};
    if (!json) {
      const media = contentType.split(";")[0].trim();
      if (Object.keys(content).length > 0 && !(media in content) && status < 500) {
        throw new Error(`${where}: a ${media} reply where the description has ${Object.keys(content)}`);
      }
      return;
    }
    if (!content["application/json"]) {
      if (status >= 500) return; // its body is not described
      throw new Error(`${where}: a JSON reply where the description has none`);
    }
    const pointer = operation.responses[key].$ref
      ? `${operation.responses[key].$ref.slice(1)}/content/application~1json/schema`
      : `/paths/${escape(route.template)}/${verb}/responses/${key}/content/application~1json/schema`;
    let validate = validators.get(pointer);
    if (!validate) {
      validate = ajv.compile({ $ref: `openapi#${pointer}` });
      validators.set(pointer, validate);
    }
    const value = JSON.parse(body);
    if (!validate(value)) {
      throw new Error(`${where}: the reply does not match the description: ` +
        `${ajv.errorsText(validate.errors)}\n${body.slice(0, 2000)}`);
    }
  }

  /**
   * Throws when a JSON request body does not match the described one.
   * @param {{method: string, url: string, body: string}} request
   */
  function checkRequest({ method, url, body }) {
    const path = new URL(url).pathname;
    const verb = method.toLowerCase();
    const route = routes.find((candidate) => candidate.pattern.test(path) && description.paths[candidate.template][verb]);
    const where = `${method} ${path}`;
    if (!route) throw new Error(`${where}: the route is not described`);
    const content = ((description.paths[route.template][verb].requestBody || {}).content) || {};
    if (!content["application/json"]) throw new Error(`${where}: no JSON body is described`);
    const pointer = `/paths/${escape(route.template)}/${verb}/requestBody/content/application~1json/schema`;
    let validate = validators.get(pointer);
    if (!validate) {
      validate = ajv.compile({ $ref: `openapi#${pointer}` });
      validators.set(pointer, validate);
    }
    if (!validate(JSON.parse(body))) {
      throw new Error(`${where}: the request body does not match the description: ` +
        `${ajv.errorsText(validate.errors)}\n${body.slice(0, 2000)}`);
    }
  }

  return { check, checkRequest, checked };
}
