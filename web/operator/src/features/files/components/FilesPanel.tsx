import { Banner, Button } from '@orvik/design';
import { Link } from 'react-router';
import { rowIndexProps, virtualTableProps, VirtualRows } from '../../../lib/virtual-rows';
import { formatModified, formatSize } from '../api/files';
import { useProjectFiles } from '../hooks/use-files';

export interface CommentCount {
  open: number;
  all: number;
}

function CommentCell({ count }: { count: CommentCount | undefined }) {
  if (!count || count.all === 0) return <span className="muted">—</span>;
  const resolved = count.all - count.open;
  return (
    <span>
      {count.open} open{resolved > 0 ? <span className="muted"> · {resolved} resolved</span> : null}
    </span>
  );
}

// A long folder renders only the rows near the viewport (see VirtualRows).
const ROW_HEIGHT_ESTIMATE = 38;

/** The project's files with their comment counts, size and time; each opens in the file view. */
export function FilesPanel({
  slug,
  commentCounts,
}: {
  slug: string;
  commentCounts: ReadonlyMap<string, CommentCount>;
}) {
  const files = useProjectFiles(slug);
  if (files.isPending) return <p role="status">Listing the files…</p>;
  if (files.isError) {
    return (
      <Banner
        tone="danger"
        role="alert"
        title="Could not list the files"
        actions={<Button onClick={() => void files.refetch()}>Try again</Button>}
      >
        <p>{files.error.message}</p>
      </Banner>
    );
  }
  if (files.data.length === 0) {
    return (
      <Banner title="No files yet">
        <p>The agent writes each stage's output here; files you put in the project folder show up too.</p>
      </Banner>
    );
  }
  return (
    <table className="files-table" aria-label="Files" {...virtualTableProps(files.data.length)}>
      <thead>
        <tr>
          <th scope="col">File</th>
          <th scope="col">Comments</th>
          <th scope="col" className="numeric">
            Size
          </th>
          <th scope="col">Changed</th>
        </tr>
      </thead>
      <VirtualRows
        count={files.data.length}
        rowHeight={ROW_HEIGHT_ESTIMATE}
        renderRow={(index) => {
          const file = files.data[index]!;
          return (
            <tr key={file.name} {...rowIndexProps(index)}>
              <td>
                <Link to={`/projects/${encodeURIComponent(slug)}/files/${encodeURIComponent(file.name)}`}>{file.name}</Link>
              </td>
              <td>
                <CommentCell count={commentCounts.get(file.name)} />
              </td>
              <td className="numeric">{formatSize(file.size)}</td>
              <td>{formatModified(file.modified)}</td>
            </tr>
          );
        }}
      />
    </table>
  );
}
