// Raw HTML in a project file is shown as the text it is: the Markdown parser's
// HTML nodes become text nodes before anything renders them, so a <script>
// or an onerror attribute reads as written and never reaches the page.

interface MarkdownNode {
  type: string;
  value?: string;
  children?: MarkdownNode[];
}

function htmlToText(node: MarkdownNode): void {
  if (node.type === 'html') node.type = 'text';
  node.children?.forEach(htmlToText);
}

export function remarkHtmlAsText() {
  return (tree: MarkdownNode) => htmlToText(tree);
}
